// What the generic-interface fuzz targets share: the input read a byte at a
// time, the abort that reports a broken property, and the guard that lets
// the documented failures of an operation through and aborts on any other.
//
// Everything here is header-only and stateless; a Bytes reads the caller's
// buffer, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/String8.h"

namespace NtpFuzz {

// Consumes the input a byte at a time; 0 once it is used up.
struct Bytes {
  std::uint8_t const* p;
  std::size_t n;
  std::uint8_t next() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // A text of fewer than `lengths` bytes (its length is the next byte
  // modulo `lengths`), cut short where the input ends.
  Kiv::String8 text(std::size_t lengths) {
    std::size_t len = next() % lengths;
    Kiv::String8 s;
    while (len-- && n) s += static_cast<char>(next());
    return s;
  }
};

[[noreturn]] inline void fail(char const* what) {
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

// Runs fn; a Kiv::GenericIf exception or a Kiv::RangeException is a
// documented failure and returns. With kInternalExpected, so is a
// Kiv::InternalException (a target whose descriptors may ask for what a type
// does not offer). Anything else aborts.
template <bool kInternalExpected = false, class Fn>
void guarded(Fn&& fn) {
  try {
    fn();
  } catch (Kiv::GenericIf::Exception const&) {
  } catch (Kiv::RangeException const&) {
  } catch (Kiv::InternalException const& e) {
    if constexpr (!kInternalExpected) fail(e.what());
  } catch (std::exception const& e) {
    fail(e.what());
  } catch (...) {
    fail("a non-standard exception");
  }
}

}  // namespace NtpFuzz
