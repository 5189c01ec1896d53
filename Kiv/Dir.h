// Kiv::Dir: a directory of entities by type and name, the place where the
// entities that a peer announces (orphan announcements,
// Kiv/NboAttrLogDemuxer.h) are found or made. The type is part of the key,
// as it is of the announcement: a Config and a Status may share a name.
//
// A directory holds its entities counted, so an entity made for a peer
// outlives the connection that announced it: when the peer connects again
// and announces the same entity, the announcement finds it here and the
// peer's full transfer brings it up to date instead of starting a new one.
//
// Since its entities outlive their connections, a directory bounds what
// announcements may make in it: an orphan announcement that would make an
// entity in a directory that holds maxEntries() entries is refused (its
// peer's connection closes), whichever connections filled it; the
// program's own entryIs is not bounded. By default 4096.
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

  // An entry's key: the full name of the entity's type ("Ntp::Config") and
  // the entity's name.
  struct Key {
    String8 type;
    Name name;
    friend bool operator<(Key const& a, Key const& b) noexcept {
      return a.type < b.type || (a.type == b.type && a.name < b.name);
    }
  };

  Dir() = default;
  ~Dir() override;

  // The entry of the type's full name and the name, or null.
  Entry* entry(String8 const& type, Name const& name) noexcept;
  // The entity of type T filed under name, or null:
  // dir->entity<Ntp::Config>("ntp"). T is an entity class whose descriptor
  // (T::_fwkType()) is a complete type where this is used; model/Ntp.h
  // includes the model's.
  template <class T>
  Ptr<T> entity(Name const& name) {
    Entry* e = entry(T::_fwkType()->fullName(), name);
    return e ? ptrCast<T>(e->entity) : nullptr;
  }
  // Files e under its type and name, replacing the entry of that key.
  Entry& entryIs(Ptr<Entity> const& e);
  void entryDel(String8 const& type, Name const& name) noexcept;
  std::size_t entries() const noexcept { return entries_.size(); }
  std::size_t maxEntries() const noexcept { return maxEntries_; }
  void maxEntriesIs(std::size_t n) noexcept { maxEntries_ = n; }
  // Every entry, by type and name.
  std::map<Key, Entry> const& all() const noexcept { return entries_; }
  // The key under which e is filed.
  static Key keyOf(Entity const& e);

 private:
  std::map<Key, Entry> entries_;
  std::size_t maxEntries_ = 4096;
};

}  // namespace Kiv
