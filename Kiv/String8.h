// Kiv::String8: an immutable byte string in shared, counted storage.
//
// A String8 is one pointer to a heap block that holds a reference count
// (atomic once the process has a second thread, Kiv/Counting.h), the length
// and the bytes (followed by a NUL, so that charPtr() can be handed to C
// functions). Copies share the block; the last copy frees it. The empty
// string holds no block at all (unless reserve gave it room), so default
// construction, copying an empty string and destroying one never allocate.
// Bytes are arbitrary: a String8 may hold NUL and bytes that are not UTF-8;
// its length is the byte count.
//
// The text never changes once another String8 can see it. operator+= on a
// string whose block is not shared appends in place when the block has room;
// otherwise it moves the text to a new block of one and a half times the
// length, which makes building a text by appending linear rather than
// quadratic. The capacity is proportional to the length, whether or not the
// block was shared, with one deliberate exception: the room that reserve(n)
// asks for. A text whose final length is known before it arrives (a string
// received in pieces announces its total) is built in one block that never
// moves, rather than in a series of blocks of growing size, each of which
// the copy fills afresh. That room is held for as long as the block lives,
// whatever the text's length and by every copy that shares the block, so
// whoever reserves bounds n and hands the string on once it is filled.
//
// Order is bytewise (unsigned) and then by length; hash() is FNV-1a over the
// bytes. Both are stable across processes and builds, so hashes and orders
// computed in one process hold in another.
//
// String8 converts to std::string_view and is constructible from a C string
// and from std::string_view, so ordinary C++ code uses it directly.
// IteratorConst is a position in a string (the string and an index); parsers
// advance it as they consume text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

#include "Kiv/Counting.h"
#include "Kiv/Export.h"

namespace Kiv {

class KIV_EXPORT String8 {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  class IteratorConst;

  String8() noexcept = default;
  String8(char const* s) : String8(s ? std::string_view(s) : std::string_view()) {}
  String8(char const* s, std::size_t n) : String8(std::string_view(s, n)) {}
  String8(std::string_view s);
  String8(std::string const& s) : String8(std::string_view(s)) {}
  String8(String8 const& o) noexcept : rep_(o.rep_) { ref(); }
  String8(String8&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  ~String8() { unref(); }

  String8& operator=(String8 const& o) noexcept {
    // Assigning the text a string already shares (a value stored again with
    // a change elsewhere) costs no atomic operation.
    if (o.rep_ == rep_) return *this;
    if (o.rep_) countUp(o.rep_->refs);
    unref();
    rep_ = o.rep_;
    return *this;
  }
  String8& operator=(String8&& o) noexcept {
    if (this != &o) {
      unref();
      rep_ = o.rep_;
      o.rep_ = nullptr;
    }
    return *this;
  }

  std::size_t length() const noexcept { return rep_ ? rep_->length : 0; }
  std::size_t size() const noexcept { return length(); }
  // The bytes the block has room for before an append must move the text;
  // at most about one and a half times the length plus the appended piece,
  // or the room reserve asked for.
  std::size_t capacity() const noexcept { return rep_ ? rep_->capacity : 0; }
  // Makes room for a text of n bytes in a block of this string's own, so
  // that appends up to a length of n go in place and the text never moves.
  // A string whose block is shared, or has less room, moves its text to a
  // new block with room for exactly n bytes (the copies keep the old block
  // and see no change); one whose own block has the room, and any n up to
  // the length, is left as it is. The text is unchanged. The caller bounds
  // n: the room stays allocated until the block goes (see above). Raises
  // Kiv::RangeException "String8 length too large" for n beyond 2^40, and
  // std::bad_alloc, leaving the string as it was.
  void reserve(std::size_t n);
  bool empty() const noexcept { return length() == 0; }
  // The bytes, NUL-terminated; valid while this string (or a copy) lives.
  char const* charPtr() const noexcept { return rep_ ? rep_->data() : ""; }
  std::string_view view() const noexcept { return {charPtr(), length()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  char operator[](std::size_t i) const noexcept { return charPtr()[i]; }

  // The bytes from pos, at most len of them; a pos past the end gives the
  // empty string.
  String8 substr(std::size_t pos, std::size_t len = npos) const;

  String8& operator+=(std::string_view s);
  String8& operator+=(String8 const& s) { return *this += s.view(); }
  String8& operator+=(char const* s) { return *this += std::string_view(s); }
  String8& operator+=(char c) { return *this += std::string_view(&c, 1); }
  // Returns the parameter itself (moved), so that the result of a chain of
  // + is never shared with a temporary that outlives the call.
  friend String8 operator+(String8 a, std::string_view b) {
    a += b;
    return a;
  }

  std::uint32_t hash() const noexcept { return hashBytes(view()); }
  static std::uint32_t hashBytes(std::string_view s) noexcept {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
  }

  friend bool operator==(String8 const& a, String8 const& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator<(String8 const& a, String8 const& b) noexcept { return compare(a, b) < 0; }
  friend bool operator<=(String8 const& a, String8 const& b) noexcept { return compare(a, b) <= 0; }
  friend bool operator>(String8 const& a, String8 const& b) noexcept { return compare(a, b) > 0; }
  friend bool operator>=(String8 const& a, String8 const& b) noexcept { return compare(a, b) >= 0; }
  // Bytewise as unsigned bytes, then shorter first.
  static int compare(String8 const& a, String8 const& b) noexcept { return a.view().compare(b.view()); }

  IteratorConst begin() const noexcept;
  IteratorConst end() const noexcept;
  IteratorConst iteratorConst(std::size_t pos) const noexcept;

 private:
  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::size_t length;
    std::size_t capacity;
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
  };
  static Rep* allocRep(std::size_t capacity);
  void ref() const noexcept {
    if (rep_) countUp(rep_->refs);
  }
  void unref() noexcept {
    if (rep_ && countDown(rep_->refs) == 1) freeRep(rep_);
  }
  static void freeRep(Rep* r) noexcept;

  Rep* rep_ = nullptr;
};

// A position in a string: the string (shared, so the iterator keeps the text
// alive) and a byte index from 0 to length(). Reading at the end gives NUL.
class KIV_EXPORT String8::IteratorConst {
 public:
  IteratorConst() noexcept = default;
  IteratorConst(String8 const& s, std::size_t pos) noexcept : str_(s), pos_(pos) {}

  String8 const& string() const noexcept { return str_; }
  std::size_t position() const noexcept { return pos_; }
  void positionIs(std::size_t pos) noexcept { pos_ = pos; }
  std::size_t remaining() const noexcept { return pos_ < str_.length() ? str_.length() - pos_ : 0; }
  bool atEnd() const noexcept { return pos_ >= str_.length(); }
  // The rest of the text from here.
  std::string_view rest() const noexcept { return str_.view().substr(pos_ < str_.length() ? pos_ : str_.length()); }

  char operator*() const noexcept { return pos_ < str_.length() ? str_.charPtr()[pos_] : '\0'; }
  IteratorConst& operator++() noexcept {
    ++pos_;
    return *this;
  }
  IteratorConst& operator+=(std::size_t n) noexcept {
    pos_ += n;
    return *this;
  }
  friend bool operator==(IteratorConst const& a, IteratorConst const& b) noexcept { return a.pos_ == b.pos_; }

 private:
  String8 str_;
  std::size_t pos_ = 0;
};

inline String8::IteratorConst String8::begin() const noexcept { return IteratorConst(*this, 0); }
inline String8::IteratorConst String8::end() const noexcept { return IteratorConst(*this, length()); }
inline String8::IteratorConst String8::iteratorConst(std::size_t pos) const noexcept { return IteratorConst(*this, pos); }

// An entity's name.
using Name = String8;

// Writes the bytes as they are, as a std::string of the same bytes would be
// written (the stream's width and fill apply). For Kiv::Name too.
KIV_EXPORT std::ostream& operator<<(std::ostream& os, String8 const& s);

}  // namespace Kiv

template <>
struct std::hash<Kiv::String8> {
  std::size_t operator()(Kiv::String8 const& s) const noexcept { return s.hash(); }
};
