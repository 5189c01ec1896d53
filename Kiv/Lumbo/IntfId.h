// Lumbo::IntfId: the 32-bit identifier of a network interface.
//
// An identifier stands for an interface name. The process keeps one table of
// the names it has seen: the empty name is identifier 0, and every other name
// gets the next free number the first time it is made, and keeps it for the
// life of the process. Distinct names therefore never share an identifier,
// and equal names always give the same one. The table is guarded by a lock,
// so identifiers may be made on any thread; names are never forgotten.
//
// Because names are never forgotten, the table is bounded: at most
// kMaxNames names besides the empty one, and at most kMaxNameBytes bytes of
// them in total. A new name beyond either bound raises Kiv::RangeException
// "IntfId table full" and enters nothing; names already in the table still
// give their identifiers. Names that arrive from a peer are entered only
// when the change that carries them is applied (the model's stream readers
// keep them as text until then), so refused messages leave nothing here.
//
// The number is local to the process. Everything that leaves the process
// carries the name instead: the text form is the quoted name ('Ethernet1')
// and the wire form is the name as a string, so an identifier printed or sent
// by one process means the same interface in another. For the same reason the
// order and the hash are those of the name, not of the number.
//
// Descriptor: _fwkType(), "Lumbo::IntfId", a plain value type whose generic
// interface holds a copy of an identifier (Kiv/Builtin.h); a null address
// gives the identifier of the empty name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "Kiv/Export.h"
#include "Kiv/NboAttrLogFwd.h"
#include "Kiv/String8.h"

namespace Kiv {
class KivType;
}

namespace Lumbo {

class OKU_EXPORT IntfId {
 public:
  // The identifier of the empty name.
  IntfId() noexcept = default;
  explicit IntfId(Kiv::String8 const& name) { handleInitialized(name); }
  // Reads the interface's name, a string, from the stream.
  IntfId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  // The bounds of the process's table of names.
  static constexpr std::size_t kMaxNames = 65536;
  static constexpr std::size_t kMaxNameBytes = 16u << 20;

  // Makes this the identifier of name. Raises Kiv::RangeException
  // "IntfId table full" when name is new and would take the table beyond a
  // bound.
  void handleInitialized(Kiv::String8 const& name);

  // The names in the process's table, besides the empty one, and their
  // bytes.
  static std::size_t tableNames();
  static std::size_t tableBytes();

  static Kiv::KivType const* _fwkType();

  std::uint32_t value() const noexcept { return value_; }
  Kiv::String8 name() const;

  std::uint32_t hash() const { return name().hash(); }
  friend bool operator==(IntfId a, IntfId b) noexcept { return a.value_ == b.value_; }
  friend bool operator!=(IntfId a, IntfId b) noexcept { return a.value_ != b.value_; }
  friend bool operator<(IntfId a, IntfId b) { return a.value_ != b.value_ && a.name() < b.name(); }

 private:
  std::uint32_t value_ = 0;
};

OKU_EXPORT Kiv::String8 valueToStrep(IntfId const& v);
// Reads the text form (a quoted name) from current, advancing it.
OKU_EXPORT IntfId sequenceToValue(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end,
                                  IntfId*);
OKU_EXPORT std::ostream& operator<<(std::ostream& os, IntfId const& v);
// Writes the interface's name as a framework string.
OKU_EXPORT Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, IntfId v);

}  // namespace Lumbo
