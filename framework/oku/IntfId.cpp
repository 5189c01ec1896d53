/*
 * Turns each distinct interface name into a process-wide number and back, so that an IntfId need
 * hold only the number. Construction looks the name up under the table's mutex and enters it if it
 * is new. Entries are not removed, so a number stays valid as an index into the names. Numbers
 * follow the order in which names first arrive, so the stream and text forms carry the name
 * instead.
 */
#include "Kiv/Lumbo/IntfId.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "Kiv/Exception.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/TextForm.h"

namespace Lumbo {

namespace {

// The process's interface names: number -> name, and name -> number. The
// empty name is entered first, as number 0.
struct NameTable {
  std::mutex mutex;
  std::deque<Kiv::String8> names{Kiv::String8()};
  std::unordered_map<Kiv::String8, std::uint32_t> numbers{{Kiv::String8(), 0}};
  std::size_t bytes = 0;

  static NameTable& instance() {
    // Never destroyed, so identifiers stay usable in static destructors.
    static NameTable* table = new NameTable;
    return *table;
  }
};

}  // namespace

void IntfId::handleInitialized(Kiv::String8 const& name) {
  if (name.empty()) {
    value_ = 0;
    return;
  }
  NameTable& table = NameTable::instance();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.numbers.find(name);
  if (found != table.numbers.end()) {
    value_ = found->second;
    return;
  }
  // The count includes the empty name, so kMaxNames others fit: with a limit of 2, sizes 1 and 2
  // pass and 3 throws. This check also keeps bytes within kMaxNameBytes, so the subtraction cannot
  // wrap.
  if (table.names.size() > kMaxNames || name.length() > kMaxNameBytes - table.bytes)
    Kiv::throwRangeException("IntfId table full");
  auto number = static_cast<std::uint32_t>(table.names.size());
  table.names.push_back(name);
  table.numbers.emplace(name, number);
  table.bytes += name.length();
  value_ = number;
}

std::size_t IntfId::tableNames() {
  NameTable& table = NameTable::instance();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.names.size() - 1;
}

std::size_t IntfId::tableBytes() {
  NameTable& table = NameTable::instance();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.bytes;
}

IntfId::IntfId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon) { handleInitialized(in->nextString()); }

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, IntfId v) {
  return out << v.name();
}

Kiv::String8 IntfId::name() const {
  if (value_ == 0) return Kiv::String8();
  NameTable& table = NameTable::instance();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The copy is made before the lock is released, since a push_back from another thread changes
  // the deque's internals.
  return table.names[value_];
}

Kiv::String8 valueToStrep(IntfId const& v) { return Kiv::valueToStrep(v.name()); }

IntfId sequenceToValue(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end, IntfId*) {
  return IntfId(Kiv::sequenceToValue(current, end, static_cast<Kiv::String8*>(nullptr)));
}

std::ostream& operator<<(std::ostream& os, IntfId const& v) {
  Kiv::String8 text = valueToStrep(v);
  return os.write(text.charPtr(), static_cast<std::streamsize>(text.length()));
}

}  // namespace Lumbo
