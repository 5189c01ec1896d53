/*
 * Gives generic attribute access to a live Status. A table ties the attribute id to its getter and
 * setter, and attributeOp runs a listed id through scalarOp, leaving other ids to the base class.
 * In the other direction, the adapter turns the entity's change callback into onScalarChanged on
 * the interface.
 */
#include "model/registry/StatusGenericIf.h"

namespace Ntp {

std::span<registry::EntityScalar<Status> const> Status::GenericIf_::scalars() noexcept {
  static constexpr registry::EntityScalar<Status> kScalars[] = {
      registry::scalar<Status, bool, &Status::restartsOnIntfChangesEnabled, &Status::restartsOnIntfChangesEnabledIs>(
          kRestartsOnIntfChangesEnabled, "restartsOnIntfChangesEnabled"),
  };
  return kScalars;
}

Status::GenericIf_::GenericIf_(Kiv::Ptr<Status> const& status, bool readOnly, bool holds)
    : EntityGenericIf(readOnly) {
  attach(status, holds);
}

Status::GenericIf_::~GenericIf_() = default;

Kiv::Ptr<Kiv::GenericIf> Status::GenericIf_::attributeOp(AttributeOp op, Kiv::Ptr<GenericIf const> const& arg,
                                                         Kiv::Ptr<GenericIf> const& value) {
  // Tested before the lookup, so a modifying op on a read-only interface raises the const
  // exception even for an id outside the table.
  if (op.isModifying() && readOnly()) throwConstException(kConstText);
  if (registry::EntityScalar<Status> const* s = scalarOf(op.attrId)) return scalarOp(*s, op, arg, value);
  return GenericIfEntity::attributeOp(op, arg, value);
}

namespace registry {

StatusAdapter::~StatusAdapter() = default;

void StatusAdapter::onRestartsOnIntfChangesEnabled() {
  if (forwards()) genericIf()->onScalarChanged(Status::kRestartsOnIntfChangesEnabled);
}

}  // namespace registry

}  // namespace Ntp
