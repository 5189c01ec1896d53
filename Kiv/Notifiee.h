// The notifiee (observer) bases of the framework.
//
// A notifiee observes one object, its notifier, and receives a virtual
// callback for each change. Kiv::PtrInterface::NotifieeConst holds what every
// notifiee has: the reference word with the notifiee marker (a new notifiee
// starts at 0x20000001), a Kiv_BitSet of notification flags (bit 26 set at
// start), the notifier, and the weak-reference and registered flags. A
// notifiee that is not a weak reference holds a count on its notifier, so the
// notifier lives at least as long as the notifiee observes it; a weak one
// holds none, and the notifier detaches it when it goes away.
//
// Concrete entities derive their own NotifieeConst from
// Kiv::Entity::NotifieeConst; they override notifierIs and
// isRegisteredNotifieeIs to join and leave the entity's observer list, and add
// one callback per attribute.
//
// Callbacks run on the thread that changes the entity, inside the entity's
// notification loop (Kiv/Notify.h). A callback may change the entity, register
// or deregister notifiees, and release notifiees (including itself): the loop
// works from a snapshot that keeps each notifiee alive while it is called. An
// exception from a callback is handed to onNotificationException(id) of the
// same notifiee; the default swallows it, so that one failing observer never
// prevents the others from being told.
#pragma once

#include <cstdint>

#include "Kiv/BitSet.h"
#include "Kiv/Entity.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

class ActivityConfig;
class Activity;

class KIV_EXPORT PtrInterface::NotifieeConst : public VFPtrInterface {
 public:
  static constexpr unsigned kInitialBit = 26;

  NotifieeConst() noexcept;
  NotifieeConst(NotifieeConst const&) = delete;
  NotifieeConst& operator=(NotifieeConst const&) = delete;
  // Drops the count on the notifier (none for a weak reference).
  ~NotifieeConst() override;

  PtrInterface const* notifierRaw() const noexcept { return notifier_; }
  bool isWeakReference() const noexcept { return weak_; }
  // Switching to or from a weak reference drops or takes the count on the
  // current notifier.
  void isWeakReferenceIs(bool weak) noexcept;
  bool isRegisteredNotifiee() const noexcept { return registered_; }
  Kiv_BitSet kiv_bitSet() const noexcept { return bits_; }
  // Whether notifications are switched on for this notifiee; state agents
  // and their adapters switch them with hasNotificationActiveIs.
  bool kivNotificationActive() const noexcept { return notificationActive_; }
  void kivNotificationActiveIs(bool b) noexcept { notificationActive_ = b; }
  // The value to which flag bit 19 (registered) is restored when
  // notifications are switched off.
  std::uint8_t kivSavedRegistration() const noexcept { return savedRegistration_; }
  void kivSavedRegistrationIs(std::uint8_t b) noexcept { savedRegistration_ = b; }

  // Virtual operations, in slot order after those of PtrInterface.
  // The object that reacts to the notifications: the notifiee itself, or the
  // state agent for which an adapter observes.
  virtual PtrInterface const* kivReactor() const;
  virtual PtrInterface const* kivRawReactor() const;
  virtual bool isStreamAdapter() const;
  // Records the flag; entity notifiees also join or leave the list.
  virtual void isRegisteredNotifieeIs(bool b) const;
  virtual void kiv_bitSetIs(Kiv_BitSet bits);
  virtual String8 name() const;
  // Stores the notifier, taking a count unless this is a weak reference and
  // dropping the count on the old one.
  virtual void notifierIs(Ptr<PtrInterface const> const& n);
  // Hooks of deferred delivery. Notifications are delivered synchronously by
  // the notification loop, so these do nothing unless overridden.
  virtual void handleNotification(ActivityConfig* config);
  virtual void handleDefault(ActivityConfig* config, AttributeId id, bool immediate);
  virtual void onAttribute(AttributeId id);
  virtual void onNotification();
  virtual void onCollectionNotification(String8 key);
  virtual void onNotificationException();
  // Called, inside the catch handler, with the id of the attribute whose
  // callback raised; the exception is the current one (std::current_exception).
  // The default swallows it. An exception raised here leaves the setter.
  virtual void onNotificationException(AttributeId id);
  virtual void handleNotificationException(AttributeId id);
  virtual void handleNotificationException();
  virtual void onZeroReferences();
  virtual Activity* activityPtr() const;
  virtual Activity* kivFwkActivity();
  virtual Activity const* kivFwkActivity() const;
  // The activity in which a notification that is delivered now runs (the
  // thread's, Kiv/Deferral.h, for generic interfaces); none by default.
  virtual Activity* actsm();

  // The list link; used by Kiv::ListRaw only.
  NotifieeConst* kivListNext() const noexcept { return next_; }
  void kivListNextIs(NotifieeConst* n) const noexcept { next_ = n; }

  // Forgets the notifier without touching its count or telling anyone; for a
  // notifier that is being destroyed and detaches the notifiees still in its
  // list, so that none of them keeps a pointer to freed memory.
  void kivNotifierForget() const noexcept { notifier_ = nullptr; }

 private:
  Kiv_BitSet bits_;
  mutable PtrInterface const* notifier_ = nullptr;
  bool weak_ = false;
  mutable bool registered_ = false;
  bool notificationActive_ = false;
  std::uint8_t savedRegistration_ = 0;
  mutable NotifieeConst* next_ = nullptr;
};

class KIV_EXPORT Entity::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  ~NotifieeConst() override;
  virtual void onParent();
  virtual void onVersion();
};

}  // namespace Kiv
