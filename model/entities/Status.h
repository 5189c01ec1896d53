// Ntp::Status: the status entity, in which the NTP agent publishes how it
// behaves.
//
// It has one model attribute, restartsOnIntfChangesEnabled (id 258, true in
// a new Status), and no collections. Setters, observers, ownership and
// teardown follow Ntp::Config: an unchanged value is ignored, a change is
// stored and then told to every observer (Status::NotifieeConst) in list
// order with per-observer exception isolation; observers still registered
// when the Status is destroyed are detached without being told.
#pragma once

#include "Kiv/Entity.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Kiv/ListRaw.h"
#include "Kiv/Ptr.h"

namespace Ntp {

class NTP_EXPORT Status : public Kiv::Entity {
 public:
  static constexpr Kiv::AttributeId kRestartsOnIntfChangesEnabled = 258;

  class NotifieeConst;
  class Notifiee;
  class _Type;
  // The state agent (model/replication/StatusAgent.h).
  class KivNboAttrLogSa;
  class GenericIf_;

  explicit Status(Kiv::Name name);
  ~Status() override;

  // Allocates and constructs a Status; the returned pointer holds its only
  // reference.
  static Kiv::Ptr<Status> StatusIs(Kiv::Name name);

  bool restartsOnIntfChangesEnabled() const noexcept { return restartsOnIntfChangesEnabled_; }
  void restartsOnIntfChangesEnabledIs(bool v) {
    if (restartsOnIntfChangesEnabled_ == v) return;
    restartsOnIntfChangesEnabled_ = v;
    if (!notifiees_.empty()) notifyRestartsOnIntfChangesEnabled();
  }

  void isNondestructingIs(bool b) override;
  // Tells every observer onZeroReferences(), whatever the argument.
  void zeroReferencesIs(bool b) override;
  static _Type* _fwkType();
  Kiv::KivType const* fwkType() const override;
  // "restartsOnIntfChangesEnabled" for 258, the framework's text otherwise.
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  bool kivHasAttrLogInterface() const override;
  // The state agents, one per attribute-log output
  // (model/replication/StatusAgent.h).
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaForMsgChannel(
      Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& other) const override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(Kiv_BitSet bits, unsigned arg,
                                                           Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                           Kiv::PtrInterface* owner) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaDel(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;

  // The observer list; used by Status::NotifieeConst to join and leave.
  Kiv::ListRaw<NotifieeConst>& kivNotifieeList() const noexcept { return notifiees_; }

  // The registered attributes, kept from load to unload; any may be EMPTY
  // and every user must accept that (see Config's handles).
  static Kiv::Ptr<Kiv::KivAttr const> isNondestructingAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> kivNboAttrLogSaForMsgChannelAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> kivHasAttrLogInterfaceAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> restartsOnIntfChangesEnabledAttr_;

 private:
  void notifyRestartsOnIntfChangesEnabled() const;

  bool restartsOnIntfChangesEnabled_ = true;
  mutable Kiv::ListRaw<NotifieeConst> notifiees_;
};

NTP_EXPORT Kiv::Ptr<Status> statusFactory(Kiv::Name name);

}  // namespace Ntp
