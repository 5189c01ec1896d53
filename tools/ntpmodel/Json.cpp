/*
 * Turns JSON text into a tree of Json values and back. parseJson runs a recursive-descent Reader
 * that first checks the whole text as UTF-8, then reads one value and refuses anything after it;
 * errors carry a byte offset. jsonText walks a tree with appendText, which quotes strings through
 * jsonString. Strings may hold bytes that are not UTF-8: the writer escapes such a byte as a lone
 * low surrogate and the Reader turns that escape back into the byte. Numbers stay as text in both
 * directions, so they lose no precision.
 */
#include "Json.h"

#include <cstdio>

namespace ntpmodel {

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when
// the byte there does not start one: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::size_t utf8Length(std::string_view s, std::size_t i) noexcept {
  // Past the end this gives 0, and cont also checks the bound, so a sequence cut off by the end of
  // the text counts as malformed.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned b = at(0);
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
    unsigned c = at(k);
    return i + k < s.size() && c >= lo && c <= hi;
  };
  if (b < 0x80) return 1;
  if (b >= 0xc2 && b <= 0xdf) return cont(1) ? 2 : 0;
  // The narrowed second byte is what excludes the bad forms: after 0xe0 a byte below 0xa0 would be
  // overlong, after 0xed one above 0x9f a surrogate, after 0xf0 one below 0x90 overlong, and after
  // 0xf4 one above 0x8f beyond U+10FFFF.
  if (b == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if (b == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
  if (b >= 0xe1 && b <= 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xf1 && b <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Encodes without checking, so the caller must rule out surrogates first. For example 0x20ac takes
// the three-byte branch and gives 0xe2 0x82 0xac.
void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Writes compact text, with no spaces or line breaks, by recursion; its stack use follows the
// depth of the tree, which kMaxJsonDepth bounds only for trees that were parsed.
void appendText(std::string& out, Json const& j) {
  switch (j.kind) {
    case Json::Kind::null: out += "null"; return;
    case Json::Kind::boolean: out += j.boolean ? "true" : "false"; return;
    case Json::Kind::number: out += j.text; return;
    case Json::Kind::string: out += jsonString(j.text); return;
    case Json::Kind::array:
      out += '[';
      for (std::size_t i = 0; i < j.items.size(); ++i) {
        if (i) out += ',';
        appendText(out, j.items[i]);
      }
      out += ']';
      return;
    case Json::Kind::object:
      out += '{';
      for (std::size_t i = 0; i < j.members.size(); ++i) {
        if (i) out += ',';
        out += jsonString(j.members[i].first) + ":";
        appendText(out, j.members[i].second);
      }
      out += '}';
      return;
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Checking the encoding up front lets string() copy bytes of 0x80 and above unexamined. It also
  // means that an encoding error is reported even when a syntax error stands earlier in the text.
  Json document() {
    for (std::size_t i = 0; i < text_.size();) {
      std::size_t n = utf8Length(text_, i);
      if (!n) throw JsonError(i, "the text is not UTF-8 (byte " + hex(text_[i]) + ")");
      i += n;
    }
    Json j = value(0);
    skipSpace();
    if (pos_ < text_.size()) throw JsonError(pos_, "unexpected text after the JSON document");
    return j;
  }

 private:
  static std::string hex(char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned char>(c));
    return buf;
  }
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  // Matches a prefix only and moves on just when it matches. In "truex" it takes "true", and the
  // caller then fails on the "x".
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Here depth is the number of arrays and objects already open. The limit is tested before
  // entering another, so a scalar may still stand inside the deepest permitted container.
  Json value(std::size_t depth) {
    skipSpace();
    if (pos_ >= text_.size()) throw JsonError(pos_, "the JSON document ends where a value is expected");
    std::size_t const start = pos_;
    Json j;
    char c = text_[pos_];
    if (c == '{' || c == '[') {
      if (depth >= kMaxJsonDepth) throw JsonError(pos_, "JSON nested deeper than " + std::to_string(kMaxJsonDepth));
      j = c == '{' ? object(depth) : array(depth);
    } else if (c == '"') {
      j = Json::string(string());
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      j = Json::number(number());
    } else if (literal("true")) {
      j = Json::of(true);
    } else if (literal("false")) {
      j = Json::of(false);
    } else if (literal("null")) {
      j = Json::null();
    } else {
      throw JsonError(pos_, "expected a JSON value");
    }
    // Set last because the assignments above replace the whole of j. The offset is that of the
    // value's first character, after any space.
    j.offset = start;
    return j;
  }

  // Entered with pos_ on the opening brace. The empty object is handled apart, because the loop
  // demands a name on each turn and thereby refuses a comma before the closing brace.
  Json object(std::size_t depth) {
    Json j = Json::object();
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return j;
    }
    for (;;) {
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') throw JsonError(pos_, "expected a member name in quotes");
      std::size_t at = pos_;
      std::string name = string();
      if (j.find(name)) throw JsonError(at, "member " + jsonString(name) + " appears twice");
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') throw JsonError(pos_, "expected ':' after the member name");
      ++pos_;
      j.add(std::move(name), value(depth + 1));
      skipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return j;
      }
      throw JsonError(pos_, "expected ',' or '}' in the object");
    }
  }

  // Works like object(): after a comma value() must find a value, so "[1,]" fails at the bracket.
  Json array(std::size_t depth) {
    Json j = Json::array();
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return j;
    }
    for (;;) {
      j.push(value(depth + 1));
      skipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return j;
      }
      throw JsonError(pos_, "expected ',' or ']' in the array");
    }
  }

  // Checks the form and returns the characters as written, without converting them or checking
  // their range.
  std::string number() {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (text_[pos_] == '-') ++pos_;
    // A leading zero stands alone: in "012" the number ends after "0" and the caller reports the
    // "1" as unexpected.
    if (pos_ < text_.size() && text_[pos_] == '0')
      ++pos_;
    else if (!digits())
      throw JsonError(pos_, "expected a digit");
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) throw JsonError(pos_, "expected a digit after '.'");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) throw JsonError(pos_, "expected a digit in the exponent");
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  unsigned hex4() {
    if (pos_ + 4 > text_.size()) throw JsonError(pos_, "expected four hexadecimal digits");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text_[pos_++];
      unsigned d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
      if (d > 15) throw JsonError(pos_ - 1, "expected four hexadecimal digits");
      v = v * 16 + d;
    }
    return v;
  }

  // Entered with pos_ on the opening quote, and leaves it after the closing one. The result holds
  // decoded bytes and may contain NUL.
  std::string string() {
    std::string out;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) throw JsonError(pos_, "unterminated string");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) throw JsonError(pos_, "control character " + hex(static_cast<char>(c)) + " in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      // Keeps the position of the backslash, so that errors about the escape point at its start
      // and not into its middle.
      std::size_t escape = pos_++;
      if (pos_ >= text_.size()) throw JsonError(pos_, "unterminated string");
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned u = hex4();
          if (u >= 0xd800 && u <= 0xdbff) {
            if (text_.substr(pos_, 2) != "\\u") throw JsonError(escape, "a high surrogate escape without its low half");
            pos_ += 2;
            unsigned low = hex4();
            if (low < 0xdc00 || low > 0xdfff) throw JsonError(escape, "a high surrogate escape without its low half");
            appendUtf8(out, 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00));
          } else if (u >= 0xdc80 && u <= 0xdcff) {
            out += static_cast<char>(u & 0xff);  // a byte that is not UTF-8
          } else if (u >= 0xdc00 && u <= 0xdfff) {
            throw JsonError(escape, "a lone surrogate escape that stands for no byte");
          } else {
            appendUtf8(out, u);
          }
          break;
        }
        default: throw JsonError(escape, "unknown escape in a string");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Json::Json() = default;
Json::~Json() = default;
Json::Json(Json const&) = default;
// std::vector moves elements as it grows only when their move is noexcept; otherwise it would copy
// whole subtrees.
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(Json const&) = default;
Json& Json::operator=(Json&&) noexcept = default;

// Relies on a default-constructed Json having the kind null.
Json Json::null() { return Json(); }
Json Json::array() { return ofKind(Kind::array); }
Json Json::object() { return ofKind(Kind::object); }
Json Json::ofKind(Kind kind) {
  Json j;
  j.kind = kind;
  return j;
}

Json Json::of(bool b) {
  Json j = ofKind(Kind::boolean);
  j.boolean = b;
  return j;
}
// The text is not checked, and appendText writes it unquoted, so the caller must pass a
// well-formed JSON number.
Json Json::number(std::string digits) {
  Json j = ofKind(Kind::number);
  j.text = std::move(digits);
  return j;
}
Json Json::string(std::string bytes) {
  Json j = ofKind(Kind::string);
  j.text = std::move(bytes);
  return j;
}
// Appends without looking for an equal name; the Reader calls find first. Members keep their
// insertion order, which is also the order of output.
Json& Json::add(std::string name, Json value) {
  members.emplace_back(std::move(name), std::move(value));
  return *this;
}
Json& Json::push(Json item) {
  items.push_back(std::move(item));
  return *this;
}
// Gives the first match, or null. The pointer leads into members, so a later add may invalidate
// it.
Json const* Json::find(std::string_view name) const {
  for (auto const& m : members)
    if (m.first == name) return &m.second;
  return nullptr;
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = utf8Length(s, i);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\udc%02x", c);
      out += buf;
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string jsonText(Json const& j) {
  std::string out;
  appendText(out, j);
  return out;
}

// The Reader only views text, but the tree owns copies of its strings, so text need not outlive
// the result.
Json parseJson(std::string_view text) { return Reader(text).document(); }

char const* jsonKindName(Json::Kind kind) noexcept {
  switch (kind) {
    case Json::Kind::null: return "null";
    case Json::Kind::boolean: return "a boolean";
    case Json::Kind::number: return "a number";
    case Json::Kind::string: return "a string";
    case Json::Kind::array: return "an array";
    case Json::Kind::object: return "an object";
  }
  // Reached only for a kind outside the enumerators.
  return "a value";
}

}  // namespace ntpmodel
