// Masking key secrets in what ntpmodel prints.
//
// A value's text form writes a secret like any other field
// ('secret': 'TEXT'), and programs that parse the form need it so. What the
// tool shows a person is another matter: every command passes each text it
// prints (values, echoed input, error messages) through shownText, which
// masks the value of every field named in kSecretFields unless the user
// asked for secrets with --show-secrets. The fields are found in the text
// itself, so the masking needs no knowledge of the type and works on any
// value of any registered type, on a value nested in another, and on input
// that failed to parse. A command that prints a value prints
// shownValue(genericIf, showSecrets), never the value's strRep directly.
#pragma once

#include <string>
#include <string_view>

#include "Kiv/GenericIf.h"

namespace ntpmodel {

// Field names whose values are secrets.
inline constexpr std::string_view kSecretFields[] = {"secret"};

// What stands for a secret in printed values. Not a valid value, so that
// masked output is never mistaken for (or parsed back as) a real key.
inline constexpr std::string_view kMask = "<hidden>";

enum class MaskStyle {
  // The secret's quoted text becomes kMask: nothing of it, not even its
  // length, is shown.
  replace,
  // Each byte of the secret's quoted text becomes '*': for echoed input,
  // where a caret must stay under the byte it points at.
  sameLength,
};

// text with every secret field's value masked, or text unchanged when
// showSecrets. A field is a quoted field name among kSecretFields followed,
// after optional white space, by ':' and a quoted string; an unterminated
// string is masked to the end of the text.
std::string shownText(std::string_view text, bool showSecrets, MaskStyle style = MaskStyle::replace);

// The text form of the value behind a generic interface, as shown: its
// strRep through shownText.
std::string shownValue(Kiv::GenericIf const& value, bool showSecrets);

}  // namespace ntpmodel
