// The framework's text forms: writers and readers of strings, booleans,
// integers and entity references, the token matcher, and the guarded field
// reader and whole-string parser that the model's composite parsers build on.
//
// The forms read like Python literals:
//   - a string is quoted with single quotes; a backslash escapes \\ \' \n \r
//     \t, and any other byte outside printable ASCII is written \xHH, so every
//     byte string (quotes, NUL, control bytes, bytes that are not UTF-8)
//     round-trips. The reader also accepts double quotes, \" and \0;
//   - booleans are True and False;
//   - integers are decimal, with an optional sign;
//   - a reference to an entity is Entity('TYPE', 'FULL NAME') and the null
//     reference is None. It names the entity and never carries an address.
//
// Readers consume exactly their value, starting at the current position, and
// advance the position past it; they do not skip white space, except that the
// reference reader, like a composite value's closing token, also takes the
// white space after the reference. On bad input every reader raises
// Kiv::RangeException whose column() is the byte index of the fault. The
// position may have advanced past part of the bad value.
#pragma once

#include <cstdint>
#include <type_traits>
#include <typeinfo>

#include "Kiv/Entity.h"
#include "Kiv/Exception.h"
#include "Kiv/Format.h"
#include "Kiv/Ptr.h"
#include "Kiv/String8.h"

namespace Kiv {

using TextPos = String8::IteratorConst;

// Writers.
KIV_EXPORT String8 valueToStrep(String8 const& s);
KIV_EXPORT String8 valueToStrep(bool b);
KIV_EXPORT String8 valueToStrep(unsigned long long n);
KIV_EXPORT String8 valueToStrep(long long n);
// A C string prints as a string: without this overload the pointer would
// convert to bool, a better match than the conversion to String8, and print
// as True.
inline String8 valueToStrep(char const* s) { return valueToStrep(String8(s)); }
// Integers of every other width print as decimal numbers (without this a U8
// or an int would be ambiguous among bool and the two 64-bit forms).
template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>, int> = 0>
String8 valueToStrep(I n) {
  if constexpr (std::is_signed_v<I>)
    return valueToStrep(static_cast<long long>(n));
  else
    return valueToStrep(static_cast<unsigned long long>(n));
}
// Appends the quoted form of s to out; the writer of composite texts uses it
// to avoid a temporary per field.
KIV_EXPORT void appendStrep(String8& out, std::string_view s);

// Raises Kiv::RangeException with text, its column set to at's position.
[[noreturn]] KIV_EXPORT void throwRangeExceptionAt(TextPos const& at, String8 const& text);

// Skips white space (blank, tab, newline, carriage return, form feed,
// vertical tab).
KIV_EXPORT void skipWhiteSpace(TextPos& current, TextPos const& end) noexcept;
// Consumes token; a blank in the token accepts any run of white space there,
// including none. Raises "expected "TOKEN"" (the token without its blanks).
KIV_EXPORT void needString(TextPos& current, TextPos const& end, char const* token);

// Readers.
KIV_EXPORT String8 sequenceToValue(TextPos& current, TextPos const& end, String8*);
KIV_EXPORT bool sequenceToValue(TextPos& current, TextPos const& end, bool*);
KIV_EXPORT long long sequenceToValue(TextPos& current, TextPos const& end, long long*);
// Integers of a field's width: the number is read as a signed 64-bit number
// and rejected with "N out of range for U8" (U16, U32) when it does not fit,
// rather than silently narrowed.
KIV_EXPORT std::uint8_t sequenceToValue(TextPos& current, TextPos const& end, std::uint8_t*);
KIV_EXPORT std::uint16_t sequenceToValue(TextPos& current, TextPos const& end, std::uint16_t*);
KIV_EXPORT std::uint32_t sequenceToValue(TextPos& current, TextPos const& end, std::uint32_t*);

// The reference form of an object: None for null, Entity('TYPE', 'NAME') for
// an entity. Raises Kiv::RangeException for an object that is not an entity,
// which has no name to print.
KIV_EXPORT String8 valueToStrepOfRawPtr(PtrInterface const* object, std::type_info const& asType);
// Reads a reference and the white space after it, and resolves it among the
// live entities (Kiv::Entity::liveEntity); None gives null. An unknown or
// ambiguous name is a Kiv::RangeException whose column is the reference's
// start. No text yields a pointer that the framework did not hand out.
KIV_EXPORT Ptr<PtrInterface> sequenceToValueOfPtr(TextPos& current, TextPos const& end, std::type_info const* asType);
// Raises the conversion error: "cannot convert reference to TYPE".
[[noreturn]] KIV_EXPORT void cannotConvert(TextPos& current, TextPos const& end, std::type_info const& to);

template <class T, class = std::enable_if_t<std::is_base_of_v<Entity, std::remove_const_t<T>>>>
String8 valueToStrep(T* entity) {
  return valueToStrepOfRawPtr(entity, typeid(Entity));
}

// A reference to an entity of type E: a reference to an entity of another
// type is the conversion error, placed at the start of the reference.
template <class E>
Ptr<E> sequenceToValue(TextPos& current, TextPos const& end, Ptr<E>*) {
  TextPos start = current;
  Ptr<PtrInterface> object = sequenceToValueOfPtr(current, end, nullptr);
  if (!object) return Ptr<E>();
  Ptr<E> typed = ptrCast<E>(object);
  if (!typed) cannotConvert(start, end, typeid(E));
  return typed;
}

// Called inside a catch handler for e: adds the field name to e's attribute
// path (outermost name first) and rethrows the exception being handled.
[[noreturn]] KIV_EXPORT void rethrowFromDeserializeAttr(Exception& e, String8 const& fieldName);

// Reads one field value of type T (selected by the tag) and annotates any
// error with the field's name. An error without a column gets the position at
// which the field's value starts.
template <class T>
T deserializeAttr(TextPos& current, TextPos const& end, T* tag, String8 const& fieldName) {
  std::size_t start = current.position();
  try {
    return sequenceToValue(current, end, tag);
  } catch (Exception& e) {
    if (e.column() == Exception::kNoColumn) e.columnIs(static_cast<long long>(start));
    rethrowFromDeserializeAttr(e, fieldName);
  }
}

// Raises the junk error: "junk at column N deserializing TEXT", with id 12 and
// the column.
[[noreturn]] KIV_EXPORT void throwJunk(TextPos const& at, String8 const& text);

// Parses the whole of text as one T (read by the sequenceToValue of T) and
// rejects anything left over. The tag only selects the type.
template <class T>
T strepToValue(String8 const& text, T const* = nullptr) {
  TextPos current = text.begin();
  TextPos end = text.end();
  T value = sequenceToValue(current, end, static_cast<T*>(nullptr));
  if (!(current == end)) throwJunk(current, text);
  return value;
}

// The same, for callers that name the type only
// (sequenceToValue<T>(current, end)) or the type and the position type
// (sequenceToValue<T, String8::IteratorConst>(current, end)); the position
// type can only be TextPos.
template <class T, class Position = TextPos>
  requires std::is_same_v<Position, TextPos>
T sequenceToValue(Position& current, Position const& end) {
  return sequenceToValue(current, end, static_cast<T*>(nullptr));
}

}  // namespace Kiv
