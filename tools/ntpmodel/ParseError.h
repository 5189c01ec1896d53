// What a value's parser said, as the tool tells it: the parser's message
// with what the registry knows added, and the field it was reading.
//
// The model's parsers speak in their own short terms: a key type they do
// not know is the bare text "KeyType", a version out of range is
// "Version::value < Version::min or > Version::max not allowed" without the
// field it was reading. The tool adds what it can learn from the type
// registry, so that every such error names the accepted values and the
// field like the others do:
//   an enumeration's bare name   "Ntp::KeyType must be 'md5' or 'sha1', not 'md6'"
//                                (the enumerators, in registration order)
//   "T::F < T::min or > T::max"  the message, then ": Ntp::Version is 0 to 4"
//                                (the min and max attributes of T's default)
// and when the parser named no field, the field whose value holds the
// error's column in the text (the innermost 'name': before it).
#pragma once

#include <string>
#include <string_view>

#include "Kiv/Exception.h"

namespace ntpmodel {

struct ParseProblem {
  std::string message;
  std::string field;  // empty when not known
};

// e, raised while parsing text as a value.
ParseProblem describeParseError(Kiv::Exception const& e, std::string_view text);

}  // namespace ntpmodel
