// The quoted strings of a value's text form, as the tool finds them in a
// text without parsing it: a string opens with ' or " and ends at the same
// quote, a backslash taking the byte after it whatever it is. The secret
// masking and the edit-script reader find strings the same way through
// these, so a text they split is split alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace ntpmodel {

constexpr bool isQuote(char c) noexcept { return c == '\'' || c == '"'; }

// One past the closing quote of the string whose opening quote is at
// text[start], or std::string_view::npos when the text ends first.
constexpr std::size_t quotedEnd(std::string_view text, std::size_t start) noexcept {
  char const quote = text[start];
  for (std::size_t i = start + 1; i < text.size(); i += text[i] == '\\' ? 2 : 1)
    if (text[i] == quote) return i + 1;
  return std::string_view::npos;
}

}  // namespace ntpmodel
