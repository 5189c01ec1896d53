#include "Secrets.h"

#include <algorithm>

#include "Kiv/Exception.h"
#include "Kiv/TextForm.h"
#include "Quoting.h"

namespace ntpmodel {

namespace {

bool isWhiteSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The end of the quoted string starting at start (one past its closing
// quote), or text.size() when it is not terminated.
std::size_t stringEnd(std::string_view text, std::size_t start) noexcept {
  return std::min(quotedEnd(text, start), text.size());
}

// Whether quoted, a whole quoted string, names a secret field. The name is
// read as the value parsers read field names, escapes included, so that
// 'secr\x65t' is a secret field too.
bool isSecretField(std::string_view quoted) {
  Kiv::String8 text(quoted);
  Kiv::String8 name;
  try {
    name = Kiv::strepToValue<Kiv::String8>(text);
  } catch (Kiv::Exception const&) {
    return false;
  }
  return std::find(std::begin(kSecretFields), std::end(kSecretFields), name.view()) != std::end(kSecretFields);
}

}  // namespace

std::string shownText(std::string_view text, bool showSecrets, MaskStyle style) {
  if (showSecrets) return std::string(text);
  std::string out;
  std::size_t copied = 0;  // text before this is in out
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isQuote(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = stringEnd(text, i);
    if (!isSecretField(text.substr(i, end - i))) {
      i = end;
      continue;
    }
    std::size_t j = end;
    while (j < text.size() && isWhiteSpace(text[j])) ++j;
    if (j >= text.size() || text[j] != ':') {
      i = end;
      continue;
    }
    ++j;
    while (j < text.size() && isWhiteSpace(text[j])) ++j;
    if (j >= text.size() || !isQuote(text[j])) {
      i = j;
      continue;
    }
    std::size_t valueEnd = stringEnd(text, j);
    out.append(text.substr(copied, j - copied));
    if (style == MaskStyle::replace)
      out.append(kMask);
    else
      out.append(valueEnd - j, '*');
    copied = i = valueEnd;
  }
  out.append(text.substr(copied));
  return out;
}

std::string shownValue(Kiv::GenericIf const& value, bool showSecrets) {
  return shownText(value.strRep().view(), showSecrets);
}

}  // namespace ntpmodel
