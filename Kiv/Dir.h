// Kiv::Dir: a directory of entities by name, the place where the entities
// that a peer announces (orphan announcements, Kiv/NboAttrLogDemuxer.h) are
// found or made.
//
// A directory holds its entities counted, so an entity made for a peer
// outlives the connection that announced it: when the peer connects again
// and announces the same entity, the announcement finds it here and the
// peer's full transfer brings it up to date instead of starting a new one.
//
// An entry has a state, a small number whose meaning belongs to whoever
// reads it; 0 for a new entry. Counted; used from one thread.
#pragma once

#include <map>

#include "Kiv/Entity.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

class KIV_EXPORT Dir : public VFPtrInterface {
 public:
  struct Entry {
    Ptr<Entity> entity;
    unsigned state = 0;
  };

  Dir() = default;
  ~Dir() override;

  // The entry of the name, or null.
  Entry* entry(Name const& name) noexcept;
  // Files e under its name, replacing an entry of the same name.
  Entry& entryIs(Ptr<Entity> const& e);
  void entryDel(Name const& name) noexcept;
  std::size_t entries() const noexcept { return entries_.size(); }
  // Every entry, by name.
  std::map<Name, Entry> const& all() const noexcept { return entries_; }

 private:
  std::map<Name, Entry> entries_;
};

}  // namespace Kiv
