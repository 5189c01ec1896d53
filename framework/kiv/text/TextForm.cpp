/*
 * Writes values as text and reads them back. The readers share a cursor, current, which they
 * advance past what they accept and do not move beyond end; their last pointer parameter serves to
 * choose the overload and may be null. Unsigned types are read through the signed 64-bit reader
 * and then narrowed. References to entities are written as a type name and an entity name, both
 * quoted strings, and are read back by looking up the live entity. Errors are raised as exceptions
 * that carry the column of the offending text.
 */
#include "Kiv/TextForm.h"

#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "Kiv/KivType.h"

namespace Kiv {

namespace {

bool isWhiteSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool atEnd(TextPos const& current, TextPos const& end) noexcept {
  // Both tests are needed, since end may lie before the end of the underlying string.
  return current.position() >= end.position() || current.atEnd();
}

// Consumes word if the text continues with it.
bool consumeWord(TextPos& current, TextPos const& end, std::string_view word) noexcept {
  // The comparison guards the unsigned subtraction, which would wrap to a huge number if current
  // were past end. With three characters left, "True" is refused even if the string itself goes
  // on. What follows the word is not examined: "Truex" leaves the x for the caller.
  std::size_t avail = end.position() > current.position() ? end.position() - current.position() : 0;
  if (avail < word.size() || current.rest().substr(0, word.size()) != word) return false;
  current += word.size();
  return true;
}

String8 demangled(std::type_info const& t) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. If it fails,
  // the raw type name is used.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? String8(name.get()) : String8(t.name());
}

template <class U>
U readUnsigned(TextPos& current, TextPos const& end, char const* typeName) {
  // Remembered because the reader has already moved past the number when the range test fails, and
  // the error should point at its first character. For U8, 255 passes while 256 and -1 throw.
  std::size_t start = current.position();
  long long n = sequenceToValue(current, end, static_cast<long long*>(nullptr));
  if (n < 0 || static_cast<unsigned long long>(n) > std::numeric_limits<U>::max()) {
    TextPos at = current;
    at.positionIs(start);
    throwRangeExceptionAt(at, format("%lld out of range for %s", n, typeName));
  }
  return static_cast<U>(n);
}

}  // namespace

void appendStrep(String8& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\'';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast matters for bytes from 0x80 up: as a signed char they would be negative and give a
    // bad index into kHex.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') continue;
    // Plain bytes are copied in runs. For a, newline, b, the newline at index 1 first flushes the
    // a, sets run to 2 and adds its escape; the b follows with the flush after the loop.
    out += s.substr(run, i - run);
    run = i + 1;
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        // Other control bytes and those from 0x7f up become two hex digits, so 0x1f is written as
        // \x1f and the output stays printable ASCII.
        char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        out += std::string_view(esc, 4);
      }
    }
  }
  out += s.substr(run);
  out += '\'';
}

String8 valueToStrep(String8 const& s) {
  String8 out;
  appendStrep(out, s.view());
  return out;
}

// The bool reader matches these exact spellings, case included.
String8 valueToStrep(bool b) { return b ? String8("True") : String8("False"); }
String8 valueToStrep(unsigned long long n) { return format("%llu", n); }
String8 valueToStrep(long long n) { return format("%lld", n); }

void throwRangeExceptionAt(TextPos const& at, String8 const& text) {
  RangeException e(text);
  e.columnIs(static_cast<long long>(at.position()));
  throw e;
}

void skipWhiteSpace(TextPos& current, TextPos const& end) noexcept {
  while (!atEnd(current, end) && isWhiteSpace(*current)) ++current;
}

void needString(TextPos& current, TextPos const& end, char const* token) {
  for (char const* t = token; *t; ++t) {
    // A space in token stands for any amount of white space, including none, so " , " accepts a
    // bare comma. Other characters must match exactly. After a mismatch, current stays at the
    // offending character and the part before it remains consumed.
    if (*t == ' ') {
      skipWhiteSpace(current, end);
    } else if (atEnd(current, end) || *current != *t) {
      String8 bare;
      for (char const* u = token; *u; ++u)
        if (*u != ' ') bare += *u;
      throwRangeExceptionAt(current, String8("expected \"") + bare.view() + "\"");
    } else {
      ++current;
    }
  }
}

String8 sequenceToValue(TextPos& current, TextPos const& end, String8*) {
  // Either quote may open a string, and the same one must close it; the other can then appear
  // inside without an escape. appendStrep itself writes single quotes.
  if (atEnd(current, end) || (*current != '\'' && *current != '"'))
    throwRangeExceptionAt(current, "expected a quoted string");
  char quote = *current;
  ++current;
  String8 out;
  std::size_t run = current.position();
  // Copies the plain text from run up to current, so it must be called while current is still on
  // the closing quote or the backslash.
  auto flush = [&] { out += current.string().view().substr(run, current.position() - run); };
  for (;;) {
    if (atEnd(current, end)) throwRangeExceptionAt(current, "unterminated string");
    char c = *current;
    if (c == quote) {
      flush();
      ++current;
      return out;
    }
    if (c != '\\') {
      ++current;
      continue;
    }
    flush();
    // Keeps the position of the backslash, where errors about a bad escape are reported.
    TextPos escape = current;
    ++current;
    if (atEnd(current, end)) throwRangeExceptionAt(current, "unterminated string");
    char e = *current;
    ++current;
    switch (e) {
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      // This is a NUL and no start of an octal number: \012 gives a NUL followed by the characters
      // 12.
      case '0': out += '\0'; break;
      case 'x': {
        // Exactly two hex digits are required. \x41 gives 4 * 16 + 1 = 65, the letter A, whereas
        // \x4 before the closing quote throws.
        int hi = atEnd(current, end) ? -1 : hexDigit(*current);
        if (hi >= 0) ++current;
        int lo = hi < 0 || atEnd(current, end) ? -1 : hexDigit(*current);
        if (lo < 0) throwRangeExceptionAt(escape, "invalid \\x escape in string");
        ++current;
        out += static_cast<char>(hi * 16 + lo);
        break;
      }
      default:
        throwRangeExceptionAt(escape, "invalid escape in string");
    }
    // The next run starts after the escape, so its source characters are not copied as well.
    run = current.position();
  }
}

bool sequenceToValue(TextPos& current, TextPos const& end, bool*) {
  if (consumeWord(current, end, "True")) return true;
  if (consumeWord(current, end, "False")) return false;
  throwRangeExceptionAt(current, "expected True or False");
}

long long sequenceToValue(TextPos& current, TextPos const& end, long long*) {
  TextPos start = current;
  bool negative = false;
  if (!atEnd(current, end) && (*current == '-' || *current == '+')) {
    negative = *current == '-';
    ++current;
  }
  if (atEnd(current, end) || *current < '0' || *current > '9') throwRangeExceptionAt(current, "expected an integer");
  // Accumulate the magnitude as unsigned so that the most negative number
  // fits; reject anything beyond the signed 64-bit range.
  unsigned long long magnitude = 0;
  // The limit is 9223372036854775808, one more than the largest positive value.
  constexpr unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1;
  while (!atEnd(current, end) && *current >= '0' && *current <= '9') {
    unsigned digit = static_cast<unsigned>(*current - '0');
    // Testing before multiplying keeps the magnitude from passing the limit. After
    // 922337203685477580 a digit 8 is accepted, as (limit - 8) / 10 is that same number, but for a
    // digit 9 the quotient is one less and the number is rejected.
    if (magnitude > (limit - digit) / 10) throwRangeExceptionAt(start, "integer out of range");
    magnitude = magnitude * 10 + digit;
    ++current;
  }
  if (!negative && magnitude == limit) throwRangeExceptionAt(start, "integer out of range");
  // The limit itself is handled apart, because it does not fit in a long long and so cannot be
  // converted and then negated.
  if (negative) return magnitude == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

std::uint8_t sequenceToValue(TextPos& current, TextPos const& end, std::uint8_t*) {
  return readUnsigned<std::uint8_t>(current, end, "U8");
}
std::uint16_t sequenceToValue(TextPos& current, TextPos const& end, std::uint16_t*) {
  return readUnsigned<std::uint16_t>(current, end, "U16");
}
std::uint32_t sequenceToValue(TextPos& current, TextPos const& end, std::uint32_t*) {
  return readUnsigned<std::uint32_t>(current, end, "U32");
}

String8 valueToStrepOfRawPtr(PtrInterface const* object, std::type_info const&) {
  if (!object) return "None";
  auto const* entity = dynamic_cast<Entity const*>(object);
  KivType const* type = entity ? entity->fwkType() : nullptr;
  // An object that is not an entity, or an entity without a type, has no name to be looked up by
  // and cannot be written.
  if (!type) throwRangeException("cannot print a reference to an object that is not a typed entity");
  String8 out("Entity(");
  appendStrep(out, type->fullName().view());
  out += ", ";
  appendStrep(out, entity->fullName().view());
  out += ')';
  return out;
}

Ptr<PtrInterface> sequenceToValueOfPtr(TextPos& current, TextPos const& end, std::type_info const*) {
  if (consumeWord(current, end, "None")) {
    // Takes the white space after None too, so that both forms of a reference leave current at the
    // next token.
    skipWhiteSpace(current, end);
    return Ptr<PtrInterface>();
  }
  TextPos start = current;
  needString(current, end, "Entity( ");
  String8 type = sequenceToValue(current, end, static_cast<String8*>(nullptr));
  needString(current, end, " , ");
  String8 name = sequenceToValue(current, end, static_cast<String8*>(nullptr));
  // Like the closing of a composite value, the closing takes the white
  // space after it.
  needString(current, end, " ) ");
  try {
    return Entity::liveEntity(type, name);
  } catch (Exception& e) {
    // The lookup knows nothing of the text, so the column of the reference is added here. The
    // exception is caught by reference, and the bare throw passes on that same object with its own
    // type.
    e.columnIs(static_cast<long long>(start.position()));
    throw;
  }
}

void cannotConvert(TextPos& current, TextPos const&, std::type_info const& to) {
  throwRangeExceptionAt(current, String8("cannot convert reference to ") + demangled(to).view());
}

void rethrowFromDeserializeAttr(Exception& e, String8 const& fieldName) {
  // The path grows from the inside out: an error in field b, passed on by field a, is reported as
  // a.b. This must be called from within a catch handler with the exception being handled, since
  // the bare throw would otherwise end the program.
  e.attributeIs(e.attribute().empty() ? fieldName : fieldName + "." + e.attribute().view());
  throw;
}

void throwJunk(TextPos const& at, String8 const& text) {
  // The input is appended, not formatted, so that a NUL in it cannot cut the
  // message short.
  RangeException e(format("junk at column %lld deserializing ", static_cast<long long>(at.position())) + text.view());
  // The id lets a catcher tell leftover input from the other range errors without reading the
  // text.
  e.idIs(Exception::kJunkId);
  e.columnIs(static_cast<long long>(at.position()));
  throw e;
}

}  // namespace Kiv
