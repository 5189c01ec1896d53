// The property that every fuzz target checks, for one parsed type T:
//
//   every input either is rejected with a Kiv::Exception, or parses (with
//   Kiv::strepToValue<T>, so nothing may be left over) to a value whose
//   printed text parses back to an equal value and prints to the same text
//   again.
//
// Values print with their valueToStrep; an entity pointer prints as its
// reference text, so for the entity targets "equal" means the same live
// entity. Any other outcome -- another kind of exception, a printed text that
// does not parse back or parses to something else -- aborts with the input
// and the texts involved, which libFuzzer reports as a crash. Crashes, leaks
// and hangs are caught by libFuzzer and the sanitizers themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "Kiv/Exception.h"
#include "Kiv/Ptr.h"
#include "Kiv/String8.h"
#include "Kiv/TextForm.h"

namespace NtpFuzz {

template <class T>
Kiv::String8 printed(T const& value) {
  return valueToStrep(value);
}

template <class E>
Kiv::String8 printed(Kiv::Ptr<E> const& entity) {
  return Kiv::valueToStrep<Kiv::Entity const>(entity.get());
}

[[noreturn]] inline void fail(char const* what, Kiv::String8 const& input, Kiv::String8 const& detail) {
  // Quoted, so that control bytes in the input cannot garble the report.
  Kiv::String8 shown = Kiv::valueToStrep(input);
  std::fprintf(stderr, "fuzz property violated: %s\n  input: %s\n  %s\n", what, shown.charPtr(),
               Kiv::valueToStrep(detail).charPtr());
  std::abort();
}

template <class T>
int checkRoundTrip(std::uint8_t const* data, std::size_t size) {
  Kiv::String8 input(reinterpret_cast<char const*>(data), size);
  std::optional<T> value;
  try {
    value.emplace(Kiv::strepToValue<T>(input));
  } catch (Kiv::Exception const&) {
    return 0;  // rejected with the framework's error: the expected outcome for most inputs
  } catch (std::exception const& e) {
    fail("parsing raised an exception that is not a Kiv::Exception", input, e.what());
  } catch (...) {
    fail("parsing raised a non-standard exception", input, "");
  }

  Kiv::String8 text = printed(*value);
  try {
    T back = Kiv::strepToValue<T>(text);
    if (!(back == *value)) fail("the printed text parses to a different value", input, text);
    if (!(printed(back) == text)) fail("printing the value parsed back gives another text", input, text);
  } catch (Kiv::Exception const& e) {
    fail("the printed text does not parse", input, text + " -- " + e.text().view());
  }
  return 0;
}

}  // namespace NtpFuzz

// Defines the libFuzzer entry point of a target that checks type T.
#define NTP_FUZZ_TARGET(T)                                                             \
  extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) { \
    return NtpFuzz::checkRoundTrip<T>(data, size);                                     \
  }
