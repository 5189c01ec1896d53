// Ntp::Config::NotifieeConst and Ntp::Config::Notifiee: observers of a Config.
//
// Derive from NotifieeConst, override the callbacks of the attributes of
// interest, make the object with Kiv::makePtr, then set its notifier
// (notifierIs) and register it (isRegisteredNotifieeIs(true)), in either
// order. From then on every change of the Config calls the attribute's
// callback: a scalar setter calls the key-less callback (onTrustedKeys()), a
// collection mutator the keyed one with the changed member's key, for an
// addition, a change and a removal alike (onServer(key)). The ...kivImmediate()
// and key-less collection callbacks are for deferred delivery and are never
// called by the Config itself. Callbacks do nothing unless overridden.
//
// Callbacks run on the thread that changed the Config, after the change is
// stored. They may read and change the Config, and register, deregister or
// release observers (including themselves): an observer released by its
// owner before its turn in the current round is not called; one added during
// a round is first called on the next change.
//
// Order of calls: observers whose reactor is a state agent come first, the
// most recently registered first; the others follow in the order in which
// they registered.
//
// Lifetime: a non-weak observer holds a count on its Config; a weak one
// (isWeakReferenceIs(true)) holds none, and is detached without being told
// when the Config is destroyed. Destroying a registered observer removes it
// from its Config's list.
//
// Notifiee is the variant for observers that change the entity they observe:
// its notifier() is writable.
#pragma once

#include "Kiv/Notifiee.h"
#include "model/entities/Config.h"

namespace Ntp {

class NTP_EXPORT Config::NotifieeConst : public Kiv::Entity::NotifieeConst {
 public:
  NotifieeConst();
  ~NotifieeConst() override;

  Kiv::Ptr<Config const> notifier() const noexcept { return static_cast<Config const*>(notifierRaw()); }

  // Joins (true) or leaves (false) the notifier's observer list; without a
  // notifier only the flag is stored, and the list is joined when the
  // notifier is set.
  void isRegisteredNotifieeIs(bool b) const override;
  // The notifier's name, or the empty string without a notifier.
  Kiv::String8 name() const override;
  // Observes n (which must be a Config; anything else detaches, as null does).
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override;

  virtual void onIsNondestructing();
  virtual void onServer(VrfAndHost const& key);
  virtual void onServerkivImmediate();
  virtual void onServer();
  virtual void onSymmetricKey(unsigned short keyId);
  virtual void onSymmetricKeykivImmediate();
  virtual void onSymmetricKey();
  virtual void onTrustedKeys();
  virtual void onDoAuthentication();
  virtual void onDefaultSourceIntf();
  virtual void onServerModeEnabledDefault();
  virtual void onServerModeDisabledIntf(Kiv::String8 name);
  virtual void onServerModeDisabledIntfkivImmediate();
  virtual void onServerModeDisabledIntf();
  virtual void onServerModeEnabledIntf(Kiv::String8 name);
  virtual void onServerModeEnabledIntfkivImmediate();
  virtual void onServerModeEnabledIntf();

 protected:
  // The latest change of each collection that the framework deferred for
  // this observer, and how many such changes there were; filled by observers
  // that take deferred notifications.
  VrfAndHost kivLastServer_;
  std::uint8_t kivServerChanges_ = 0;
  std::uint16_t kivLastSymmetricKey_ = 0;
  std::uint8_t kivSymmetricKeyChanges_ = 0;
  Kiv::String8 kivLastServerModeDisabledIntf_;
  std::uint8_t kivServerModeDisabledIntfChanges_ = 0;
  Kiv::String8 kivLastServerModeEnabledIntf_;
  std::uint8_t kivServerModeEnabledIntfChanges_ = 0;
};

class NTP_EXPORT Config::Notifiee : public Config::NotifieeConst {
 public:
  ~Notifiee() override;
  Kiv::Ptr<Config> notifier() const noexcept {
    return const_cast<Config*>(static_cast<Config const*>(notifierRaw()));
  }
};

}  // namespace Ntp
