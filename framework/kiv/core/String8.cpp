#include "Kiv/String8.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <ostream>

#include "Kiv/Exception.h"

namespace Kiv {

String8::Rep* String8::allocRep(std::size_t capacity) {
  if (capacity > (std::size_t{1} << 40)) throwRangeException("String8 length too large");
  // Through the global operator new, so that allocation counting and
  // replacement see string storage like any other allocation.
  void* mem = ::operator new(sizeof(Rep) + capacity + 1);
  Rep* r = new (mem) Rep;
  r->refs.store(1, std::memory_order_relaxed);
  r->length = 0;
  r->capacity = capacity;
  return r;
}

void String8::freeRep(Rep* r) noexcept {
  r->~Rep();
  // Unsized: clang does not declare the sized global delete unless
  // -fsized-deallocation is given.
  ::operator delete(r);
}

String8::String8(std::string_view s) {
  if (s.empty()) return;
  rep_ = allocRep(s.size());
  std::memcpy(rep_->data(), s.data(), s.size());
  rep_->length = s.size();
  rep_->data()[s.size()] = '\0';
}

String8 String8::substr(std::size_t pos, std::size_t len) const {
  std::string_view v = view();
  if (pos >= v.size()) return String8();
  if (pos == 0 && len >= v.size()) return *this;
  return String8(v.substr(pos, len));
}

String8& String8::operator+=(std::string_view s) {
  if (s.empty()) return *this;
  std::size_t old = length();
  std::size_t total = old + s.size();
  bool unique = rep_ && rep_->refs.load(std::memory_order_acquire) == 1;
  if (unique && total <= rep_->capacity) {
    std::memmove(rep_->data() + old, s.data(), s.size());
  } else {
    // A new block, grown geometrically so that repeated appends stay linear.
    // The growth is reckoned from the length, never from the old block's
    // capacity: a shared block may be far larger than its text (another copy
    // keeps the room), and sizing from it would multiply the capacity on
    // every append while a copy exists.
    std::size_t cap = std::max(total, old + old / 2);
    Rep* r = allocRep(cap);
    std::memcpy(r->data(), charPtr(), old);
    std::memcpy(r->data() + old, s.data(), s.size());
    unref();
    rep_ = r;
  }
  rep_->length = total;
  rep_->data()[total] = '\0';
  return *this;
}

void String8::reserve(std::size_t n) {
  std::size_t const old = length();
  if (n <= old) return;
  if (rep_ && rep_->capacity >= n && rep_->refs.load(std::memory_order_acquire) == 1) return;
  Rep* r = allocRep(n);
  std::memcpy(r->data(), charPtr(), old);
  r->length = old;
  r->data()[old] = '\0';
  unref();
  rep_ = r;
}

std::ostream& operator<<(std::ostream& os, String8 const& s) { return os << s.view(); }

}  // namespace Kiv
