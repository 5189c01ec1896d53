// The framework's exceptions.
//
// Kiv::Exception carries a text, which what() returns exactly, and a set of
// small numeric ids that classify it (for example id 12 marks text left over
// after a parsed value). Errors found while reading a text also carry the
// column (the byte index into the text) at which they were found, and the
// name of the attribute that was being read when the reader annotated it;
// neither changes the text.
//
// Kiv::RangeException is the error of a value outside its limits or of text
// that does not parse: every model limit and every parse error raises it,
// through Kiv::throwRangeException. Kiv::InternalException reports a broken
// protocol between framework parts (for example re-entering an active
// reactor); it is raised by Kiv::throwInternalException.
#pragma once

#include <cstdint>
#include <exception>

#include "Kiv/String8.h"

namespace Kiv {

class KIV_EXPORT Exception : public std::exception {
 public:
  static constexpr long long kNoColumn = -1;
  // Ids that the framework itself uses.
  static constexpr unsigned kJunkId = 12;

  explicit Exception(String8 text) : text_(std::move(text)) {}
  ~Exception() override;

  char const* what() const noexcept override { return text_.charPtr(); }
  String8 const& text() const noexcept { return text_; }

  // The id set: ids 0 to 63.
  bool hasId(unsigned id) const noexcept { return id < 64 && ((ids_ >> id) & 1u); }
  void idIs(unsigned id) noexcept {
    if (id < 64) ids_ |= std::uint64_t{1} << id;
  }

  long long column() const noexcept { return column_; }
  void columnIs(long long c) noexcept { column_ = c; }
  // The attribute path being read, innermost name last ("vrfAndHost.vrf");
  // empty when no reader annotated the error.
  String8 const& attribute() const noexcept { return attribute_; }
  void attributeIs(String8 a) noexcept { attribute_ = std::move(a); }

 private:
  String8 text_;
  String8 attribute_;
  std::uint64_t ids_ = 0;
  long long column_ = kNoColumn;
};

class KIV_EXPORT RangeException : public Exception {
 public:
  using Exception::Exception;
  ~RangeException() override;
};

class KIV_EXPORT InternalException : public Exception {
 public:
  using Exception::Exception;
  ~InternalException() override;
};

[[noreturn]] KIV_EXPORT void throwRangeException(String8 const& text);
[[noreturn]] KIV_EXPORT void throwInternalException(String8 const& text);

}  // namespace Kiv
