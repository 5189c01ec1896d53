// JSON documents as ntpmodel reads and writes them: a small tree (Json), its
// one-line text, and a bounded reader.
//
// Strings are byte strings. The tool's texts are UTF-8, but a value may hold
// any bytes (a host name is a plain string), so the text of a string keeps
// every well-formed UTF-8 sequence as it is and writes each byte that is not
// part of one as the escape \udcXX, XX the byte in hexadecimal (0x80 to
// 0xff: bytes below 0x80 are always well formed). That escape is a lone low
// surrogate, which no Unicode text holds, so it cannot be mistaken for a
// character; the reader turns it back into the byte, so every byte string
// survives a round trip through the tool (in Python,
// json.loads(s).encode('utf-8', 'surrogateescape') gives the bytes back).
// Control characters are escaped (\n, \t, ... or \u00XX), as are " and \.
//
// The reader takes the whole of RFC 8259 but is strict where that leaves
// room: the text must be UTF-8, a member name may appear once per object,
// nesting is bounded by kMaxJsonDepth, and a lone surrogate escape other
// than the byte escapes above is refused. Numbers keep their text, since
// the model's numbers are integers that must not pass through a double.
//
// Ownership: a Json owns its children by value.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ntpmodel {

inline constexpr std::size_t kMaxJsonDepth = 64;

struct Json {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a number's text, or a string's bytes
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in document order
  std::size_t offset = 0;  // where the reader found it, a byte index

  // Out of line: the members hold Json, which is complete only there.
  Json();
  ~Json();
  Json(Json const&);
  Json(Json&&) noexcept;
  Json& operator=(Json const&);
  Json& operator=(Json&&) noexcept;

  static Json null();
  static Json array();
  static Json object();
  static Json ofKind(Kind kind);
  static Json of(bool b);
  static Json number(std::string digits);
  static Json string(std::string bytes);
  Json& add(std::string name, Json value);  // a member of an object
  Json& push(Json item);                    // an item of an array
  // The member called name, or null.
  Json const* find(std::string_view name) const;
};

// A text that is not a JSON document: the byte where it fails and why.
class JsonError : public std::runtime_error {
 public:
  JsonError(std::size_t offset, std::string const& message) : std::runtime_error(message), offset_(offset) {}
  std::size_t offset() const noexcept { return offset_; }

 private:
  std::size_t offset_;
};

// The JSON form of a string (quoted and escaped as above).
std::string jsonString(std::string_view bytes);
// The one-line text of j, without a final newline.
std::string jsonText(Json const& j);
// The document text holds; raises JsonError.
Json parseJson(std::string_view text);
// "a string", "an object", ... for messages.
char const* jsonKindName(Json::Kind kind) noexcept;

}  // namespace ntpmodel
