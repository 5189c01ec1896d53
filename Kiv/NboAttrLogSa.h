// Kiv::Entity::KivNboAttrLogSa: the base of an entity's attribute-log state
// agent, the object that replicates one entity to one attribute-log output.
//
// An agent observes its entity through an adapter notifiee whose kivReactor()
// is the agent; entities put such adapters at the head of their observer
// list, so that replication sees a change before any other observer does.
#pragma once

#include "Kiv/BitSet.h"
#include "Kiv/Entity.h"

namespace Kiv {

class KIV_EXPORT Entity::KivNboAttrLogSa : public VFPtrInterface {
 public:
  explicit KivNboAttrLogSa(Kiv_BitSet bits = Kiv_BitSet()) noexcept : bits_(bits) {}
  ~KivNboAttrLogSa() override;

  Kiv_BitSet kiv_bitSet() const noexcept { return bits_; }
  void kiv_bitSetIs(Kiv_BitSet bits) noexcept { bits_ = bits; }

 private:
  Kiv_BitSet bits_;
};

}  // namespace Kiv
