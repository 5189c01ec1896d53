// Ntp::Status::GenericIf_: the generic interface of a live Ntp::Status, and
// its adapter Ntp::Status::GenericIf_::GenericIf_Adapter_.
//
// Made and owned as Config's (model/registry/ConfigGenericIf.h). Its one
// model attribute is the scalar 258 "restartsOnIntfChangesEnabled" (bool):
// op 0 reads it, op 128 calls restartsOnIntfChangesEnabledIs. The checks, in
// order: a modifying op on a read-only interface (const "attempting to
// modify a const instance"); any other id goes to the framework
// (Kiv/GenericIfEntity.h); the Status is gone (type "Status"); a key in arg
// (bad index "restartsOnIntfChangesEnabled"); a write without a value (type
// "restartsOnIntfChangesEnabled"); a value of another type (its own type
// exception); any other op (op-not-supported).
//
// Generic notifications: a change of the attribute reaches onAttribute(258);
// deferred, it replays once. The replay of every attribute runs
// isNondestructing, then restartsOnIntfChangesEnabled.
#pragma once

#include <span>

#include "model/entities/Status.h"
#include "model/entities/StatusNotifiee.h"
#include "model/registry/EntityGenericIf.h"
#include "model/registry/StatusType.h"

namespace Ntp {

namespace registry {
class StatusAdapter;
}

class NTP_EXPORT Status::GenericIf_ final
    : public registry::EntityGenericIf<Status, Status::GenericIf_, registry::StatusAdapter> {
 public:
  using GenericIf_Adapter_ = registry::StatusAdapter;

  static constexpr char const* kTypeName = "Status";
  static constexpr Kiv::AttributeId kReplayOrder[] = {Kiv::Entity::kIsNondestructingId,
                                                      kRestartsOnIntfChangesEnabled};
  static std::span<registry::EntityScalar<Status> const> scalars() noexcept;

  GenericIf_(Kiv::Ptr<Status> const& status, bool readOnly, bool holds = false);
  ~GenericIf_() override;

  Kiv::Ptr<GenericIf> attributeOp(AttributeOp op, Kiv::Ptr<GenericIf const> const& arg,
                                  Kiv::Ptr<GenericIf> const& value) override;

  bool replayCollection(Kiv::AttributeId, bool) noexcept { return false; }
  void deferredChangesDelAll() noexcept {}
};

// Status::GenericIf_::GenericIf_Adapter_. Not exported: only the library makes
// and calls it (through Status::GenericIf_), so it is no part of the ABI.
class registry::StatusAdapter final : public registry::EntityAdapter<Status, Status::GenericIf_> {
 public:
  using EntityAdapter::EntityAdapter;
  ~StatusAdapter() override;

  void onRestartsOnIntfChangesEnabled() override;
};

}  // namespace Ntp
