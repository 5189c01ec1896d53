// Ntp::Status::NotifieeConst and Ntp::Status::Notifiee: observers of a
// Status. They join, leave, are ordered and are called exactly as the
// observers of a Config (model/entities/ConfigNotifiee.h).
#pragma once

#include "Kiv/Notifiee.h"
#include "model/entities/Status.h"

namespace Ntp {

class NTP_EXPORT Status::NotifieeConst : public Kiv::Entity::NotifieeConst {
 public:
  NotifieeConst();
  ~NotifieeConst() override;

  Kiv::Ptr<Status const> notifier() const noexcept { return static_cast<Status const*>(notifierRaw()); }

  void isRegisteredNotifieeIs(bool b) const override;
  Kiv::String8 name() const override;
  // Observes n (which must be a Status; anything else detaches, as null does).
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override;

  virtual void onIsNondestructing();
  virtual void onRestartsOnIntfChangesEnabled();
};

class NTP_EXPORT Status::Notifiee : public Status::NotifieeConst {
 public:
  ~Notifiee() override;
  Kiv::Ptr<Status> notifier() const noexcept {
    return const_cast<Status*>(static_cast<Status const*>(notifierRaw()));
  }
};

}  // namespace Ntp
