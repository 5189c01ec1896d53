// The attribute-log byte stream: framed messages of attribute changes in
// network byte order, the output that writes them and the input that reads
// them back. docs/wire-format.md is the description of the bytes; this header
// is its implementation.
//
// Layers, each a class of its own:
//   - Kiv::Connection::Out: the output buffer. It holds the bytes that its
//     consumer (a socket, a test) has not yet taken, under an optional limit
//     on how many it may hold. Writes happen inside messages, and a message is
//     written whole or not at all: a message that does not fit under the
//     limit leaves no byte of itself behind (lastMessageDropped()). The limit
//     is back-pressure, not a bound on messages: an output that holds nothing
//     else takes one whole message however large, up to the message limit
//     (Limits::maxMessageBytes), so that every message that the format
//     carries can go out once the consumer has taken what was before it.
//   - Kiv::NboAttrLog::Out: adds the message header (nextHeaderIs), payload
//     sections and the format message that opens every stream. The writers
//     of primitives are the operator<< functions of namespace
//     Kiv::NboAttrLog below.
//   - Kiv::Connection::In: a read cursor over the bytes of one message; no
//     read ever goes past the message's end.
//   - Kiv::ByteConnection::In: the readers of primitives (nextbool, nextU8,
//     nextU16, nextU32, nextString and the rest).
//   - Kiv::NboAttrLog::In: the stream reader. Bytes arrive in any split
//     (bytesIs, or receiveSpace/received for a read(2) straight into the
//     buffer); nextMessage() hands out one whole message at a time.
//
// Ownership: outputs and inputs are counted objects (Kiv::Ptr). An output may
// be paired with the input of the same connection (pairedInIs); the output
// holds the input counted, the input points back to the output uncounted, and
// the output clears that pointer when it goes.
//
// Errors. A peer's bytes are untrusted, and every length is checked against
// the limits (Kiv::NboAttrLog::Limits) and against what the message holds
// before anything is allocated:
//   - Kiv::StreamException: a framing or encoding fault (a message that ends
//     inside a field, an oversized message or string, a bad bool byte, string
//     pieces out of order, a stream of another format). Except for a refused
//     format, the input stays positioned at the next message, so a reader can
//     report the fault and go on.
//   - Kiv::RangeException: the limits of the model's values, raised by their
//     stream constructors with the values' own texts.
//   - A stream whose first message is not a format message of a version this
//     reader knows is refused for good: every later nextMessage() raises the
//     same error.
//
// Threads: an output or input is used from the one thread that drives its
// connection; only the reference counts are atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Kiv/ByteOrder.h"
#include "Kiv/Exception.h"
#include "Kiv/NboAttrLogFwd.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

// A framing or encoding fault of the attribute-log stream.
class KIV_EXPORT StreamException : public Exception {
 public:
  using Exception::Exception;
  ~StreamException() override;
};

[[noreturn]] KIV_EXPORT void throwStreamException(String8 const& text);

// An entity's id on the stream: two 32-bit words. Bit 0 of the first word is
// set once an id has been assigned.
struct EntityId {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  bool isAssigned() const noexcept { return first & 1u; }
  friend bool operator==(EntityId const&, EntityId const&) = default;
};

// A type named on the stream by its full name ("Ntp::Config").
class KIV_EXPORT TypeId {
 public:
  TypeId() = default;
  explicit TypeId(String8 fullName) noexcept : name_(std::move(fullName)) {}
  String8 const& name() const noexcept { return name_; }
  friend bool operator==(TypeId const& a, TypeId const& b) noexcept { return a.name_ == b.name_; }

 private:
  String8 name_;
};

namespace NboAttrLog {

// The version of the byte format that this library writes and reads.
inline constexpr std::uint16_t kFormatVersion = 1;
// The four bytes that open the payload of the format message.
inline constexpr std::string_view kFormatMagic{"KvAL", 4};
// The attribute id of the format message; its entity id is (0, 0), which no
// entity ever has.
inline constexpr AttributeId kFormatAttrId = 0;
// Bytes of the length word and of the fixed message header.
inline constexpr std::size_t kLengthBytes = 4;
inline constexpr std::size_t kHeaderBytes = 22;

// What a reader accepts from a peer. Each bound is checked before anything
// is allocated for the item it bounds. Writers hold themselves to the same
// defaults, so that whatever this library writes, it reads.
struct Limits {
  // The bytes of one message after its length word: header and payload.
  std::uint32_t maxMessageBytes = 1u << 20;
  // The bytes of one string (not counting its length word).
  std::uint32_t maxStringBytes = (1u << 20) - 64;
  // The total length of a string sent in pieces.
  std::uint32_t maxPiecewiseBytes = 64u << 20;
};

// The fixed header of every message, in the order in which it is written.
struct MsgHeader {
  EntityId entityId;
  // The attribute; negated when a message deletes a collection member.
  AttributeId attrId = 0;
  // True: the message carries state of the entity. The model sends true for
  // every message it writes; the format message carries false.
  bool update = true;
  // The message channel of the writer, 0 for none, and a sequence number, 0
  // for none. Carried unchanged; the model sends 0 for both.
  std::uint32_t channel = 0;
  std::uint32_t sequence = 0;
  // True when the message answers a request of the peer rather than being
  // sent on the writer's own initiative. The model sends false.
  bool reply = false;

  friend bool operator==(MsgHeader const&, MsgHeader const&) = default;
};

}  // namespace NboAttrLog

class ConnectionInSizeAnchor;

namespace Connection {

// The output buffer with its limit and message bracket; see the top of this
// header.
class KIV_EXPORT Out : public VFPtrInterface {
 public:
  // The one-byte tokens that bracket a message body, and that open a
  // transaction marker.
  enum TransactToken : std::uint8_t { kivTransactBegin = 1, kivTransactMarker = 2, kivTransactEnd = 3 };

  // limit: the most bytes the output may hold, 0 for no limit.
  explicit Out(std::size_t limit = 0, NboAttrLog::Limits const& limits = {});
  Out(Out const&) = delete;
  Out& operator=(Out const&) = delete;
  ~Out() override;

  // Bytes held: complete messages not yet taken by the consumer, and the
  // message being written.
  std::size_t size() const noexcept { return size_ - head_; }
  // The limit, 0 for none. Lowering it below size() drops nothing already
  // written; further messages wait until the consumer has taken enough.
  std::size_t limit() const noexcept { return limit_; }
  void limitIs(std::size_t limit) noexcept;
  // The bytes that still fit under the limit (SIZE_MAX without one).
  std::size_t freeBytes() const noexcept;
  // True when the output takes more messages without waiting: it has no
  // limit, or at least a quarter of its limit (and at least 64 bytes) is
  // free. An ordinary attribute message fits then; a larger one may still be
  // dropped, which its writer learns from lastMessageDropped().
  bool hasSufficientBuffer() const noexcept;
  NboAttrLog::Limits const& limits() const noexcept { return limits_; }

  // The consumer side. pending() ends the message being written, if any, and
  // returns the complete bytes not yet taken; the view is valid until the
  // next write or consumed(). consumed(n) takes the first n of them.
  std::string_view pending();
  void consumed(std::size_t n) noexcept;

  // Ends the message being written (its length word is filled in). The next
  // message start and pending() do this too.
  void messageEnd() noexcept;
  bool messageOpen() const noexcept { return state_ == State::open; }
  // Takes the message being written back, leaving no byte of it: for a
  // writer whose message failed half-way (the output's own refusals take
  // their message back themselves). Nothing outside a message.
  void messageTakeBack() noexcept;
  // Whether the last message started was dropped because it did not fit
  // under the limit; nothing of it is in the output. Reset by the next start.
  bool lastMessageDropped() const noexcept { return state_ == State::dropped; }
  // Messages dropped so far, and messages completed so far.
  std::uint64_t messagesDropped() const noexcept { return dropped_; }
  std::uint64_t messagesWritten() const noexcept { return written_; }

  // Appends to the message being written. In a dropped message they do
  // nothing. Outside a message they raise Kiv::InternalException. A message
  // that grows beyond the limit while the output holds other bytes is
  // dropped; one that the output holds alone grows past the limit. A message
  // that grows beyond limits().maxMessageBytes is taken back and raises
  // Kiv::StreamException: the format cannot carry it, and retrying it could
  // never succeed.
  void appendU8(std::uint8_t v) {
    if (avail_ < 1 && !makeRoom(1)) return;
    buf_[size_++] = static_cast<char>(v);
    --avail_;
  }
  void appendU16(std::uint16_t v) {
    if (avail_ < 2 && !makeRoom(2)) return;
    byteOrder::storeU16(buf_ + size_, v);
    size_ += 2;
    avail_ -= 2;
  }
  void appendU32(std::uint32_t v) {
    if (avail_ < 4 && !makeRoom(4)) return;
    byteOrder::storeU32(buf_ + size_, v);
    size_ += 4;
    avail_ -= 4;
  }
  // n bytes at the end of the message, for the caller to fill completely;
  // null when the message has been dropped (there is nothing to fill).
  char* appendSpace(std::size_t n) {
    if (avail_ < n && !makeRoom(n)) return nullptr;
    char* p = buf_ + size_;
    size_ += n;
    avail_ -= n;
    return p;
  }
  void appendBytes(char const* p, std::size_t n) {
    if (avail_ < n && !makeRoom(n)) return;
    if (n) std::memcpy(buf_ + size_, p, n);
    size_ += n;
    avail_ -= n;
  }
  // A string: its length word, then its bytes. A string longer than
  // limits().maxStringBytes takes the message back and raises
  // Kiv::StreamException.
  void appendString(std::string_view s) {
    if (s.size() > limits_.maxStringBytes) stringTooLong(s.size());
    appendU32(static_cast<std::uint32_t>(s.size()));
    appendBytes(s.data(), s.size());
  }

  // Writes one piece of the string at the position (the operator<< of
  // String8::IteratorConst below), leaving trailer bytes of room after it.
  void appendPiece(String8::IteratorConst& position, std::size_t trailer);

 protected:
  // Starts a message: ends the previous one, reserves the length word and
  // the first bytes of the message (its header), in one step, and returns
  // where those first bytes go, for the caller to fill completely; null when
  // the message was dropped. When prefix is not empty (the format message),
  // it is written first, as part of the same whole-or-nothing unit.
  char* beginMessage(std::string_view prefix = {}, std::size_t first = 0);

 private:
  enum class State : std::uint8_t { idle, open, dropped };
  // The slow path of the appends: grows the buffer, or drops the message
  // (returning false), or raises.
  bool makeRoom(std::size_t n);

 public:
  // Takes the message back and raises the error of a string of n bytes over
  // limits().maxStringBytes.
  [[noreturn]] void stringTooLong(std::size_t n);

 private:
  void setAvail() noexcept;
  void takeBack() noexcept;
  // Where the limit ends the open message: nowhere when the output holds
  // nothing but it.
  std::size_t limitEnd() const noexcept;

  char* buf_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t head_ = 0;      // first byte not yet taken by the consumer
  std::size_t size_ = 0;      // end of the bytes written
  std::size_t avail_ = 0;     // bytes the fast path may append
  std::size_t msgStart_ = 0;  // the open message's length word
  std::size_t rollback_ = 0;  // where a dropped message is cut back to
  std::size_t limit_;
  NboAttrLog::Limits limits_;
  std::uint64_t dropped_ = 0;
  std::uint64_t written_ = 0;
  State state_ = State::idle;
  bool rollbackUnwritesFormat_ = false;

 protected:
  bool formatWritten_ = false;
};

// A read cursor over one message's bytes; see the top of this header.
class KIV_EXPORT In : public VFPtrInterface {
 public:
  In() = default;
  In(In const&) = delete;
  In& operator=(In const&) = delete;
  ~In() override;

  // Bytes of the current message not yet read.
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
  // Skips the rest of the current message.
  void skipRest() noexcept { pos_ = end_; }
  // Takes n bytes, or raises Kiv::StreamException naming what was being
  // read when fewer remain.
  char const* take(std::size_t n, char const* what) {
    if (remaining() < n) truncated(n, what);
    char const* p = pos_;
    pos_ += n;
    return p;
  }
  NboAttrLog::Limits const& limits() const noexcept { return limits_; }

 protected:
  friend class ::Kiv::ConnectionInSizeAnchor;
  explicit In(NboAttrLog::Limits const& limits) noexcept : limits_(limits) {}
  [[noreturn]] void truncated(std::size_t n, char const* what) const;

  char const* pos_ = nullptr;
  char const* end_ = nullptr;
  NboAttrLog::Limits limits_;
};

}  // namespace Connection

// Limits the reads of an input to its next length bytes (never past the end
// of its message) while it lives, and restores the message's end afterwards:
// a reader handed a length then cannot read beyond it.
class ConnectionInSizeAnchor {
 public:
  ConnectionInSizeAnchor(Connection::In& in, std::size_t length) noexcept : in_(in), end_(in.end_) {
    if (length < in.remaining()) in.end_ = in.pos_ + length;
  }
  ConnectionInSizeAnchor(ConnectionInSizeAnchor const&) = delete;
  ConnectionInSizeAnchor& operator=(ConnectionInSizeAnchor const&) = delete;
  ~ConnectionInSizeAnchor() { in_.end_ = end_; }

 private:
  Connection::In& in_;
  char const* end_;
};

// A string received in pieces: the bytes so far and the total announced by
// the first piece.
// One piece as read from a message: the string's total, the piece's offset
// and its bytes (in the input's buffer, valid until its next message).
struct StringPiece {
  std::uint32_t total = 0;
  std::uint32_t offset = 0;
  std::string_view bytes;
};

struct KIV_EXPORT StringPieces {
  String8 text;
  std::uint64_t total = 0;
  bool started = false;
  // Bytes still to come; 0 once the last piece has arrived.
  std::uint64_t outstanding() const noexcept { return started ? total - text.length() : 0; }
  bool complete() const noexcept { return started && text.length() == total; }
  // Adds a piece that nextPiece has checked against these pieces: one at
  // offset 0 starts the string anew, any other is appended.
  void add(StringPiece const& piece);
  // The same, except that a piece at offset 0 starts the string in a block
  // with room for the whole total it announces (String8::reserve), so that
  // the pieces that follow are appended in place and the text never moves:
  // receiving a long string is linear in its length. The room is memory
  // that the peer asks for, up to limits().maxPiecewiseBytes whatever the
  // piece's own length: a reader calls this only once it has counted the
  // total against what the peer may make it hold
  // (NboAttrLog::Demuxer::pieceRoomIs), and add otherwise.
  void addReserving(StringPiece const& piece);
};

// Writes one piece of the string at the position: as much of the rest as
// fits under the output's limit in the message being written, leaving room
// for a transaction token after it, and advances the position past what it
// wrote. Writes a piece even for an empty rest (an empty string travels as
// one empty piece). When not a single byte of a non-empty rest fits, the
// message is dropped (lastMessageDropped()) and the position stays, so a
// caller never loops on a piece that makes no progress; in an output that
// holds nothing else a piece always makes progress (up to 64 bytes past a
// limit too small for any). A string longer than limits().maxPiecewiseBytes
// takes the message back and raises Kiv::StreamException.
KIV_EXPORT Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out, String8::IteratorConst& position);
// Reads one piece into pieces. A piece at offset 0 starts a new string,
// dropping whatever was received before; any other piece must continue the
// string exactly where it stands, with the same total. A total above
// limits().maxPiecewiseBytes, a piece out of order or longer than what is
// outstanding raise Kiv::StreamException and leave pieces unchanged.
KIV_EXPORT Ptr<Connection::In> const& operator>>(Ptr<Connection::In> const& in, StringPieces& pieces);
// The same read and checks, in two steps, for a reader that adds the piece
// only once the rest of its message has proved sound: nextPiece reads the
// next piece and checks it against pieces, raising as above, without
// changing them; pieces.add(piece) then adds it.
KIV_EXPORT StringPiece nextPiece(Connection::In& in, StringPieces const& pieces);

namespace ByteConnection {

// The readers of primitives, over the current message of a Connection::In.
class KIV_EXPORT In : public Connection::In {
 public:
  ~In() override;

  // A bool is one byte, 0 or 1; any other byte raises Kiv::StreamException.
  bool nextbool() {
    std::uint8_t b = static_cast<std::uint8_t>(*take(1, "a bool"));
    if (b > 1) badBool(b);
    return b == 1;
  }
  std::uint8_t nextU8() { return static_cast<std::uint8_t>(*take(1, "a U8")); }
  std::uint16_t nextU16() { return byteOrder::loadU16(take(2, "a U16")); }
  std::uint32_t nextU32() { return byteOrder::loadU32(take(4, "a U32")); }
  std::int32_t nextS32() { return static_cast<std::int32_t>(nextU32()); }
  // A string: a U32 length and that many bytes. A length above
  // limits().maxStringBytes, or above what the message still holds, raises
  // Kiv::StreamException before anything is allocated. Short strings that
  // recur (VRF and interface names) share the text of the last equal one
  // this input read, instead of allocating it again.
  String8 nextString() { return shared(nextStringView()); }
  // The same with a tighter bound of the caller's: a length above maxBytes
  // raises Kiv::RangeException with tooLong as soon as the length is read,
  // before the bytes are looked at.
  String8 nextString(std::size_t maxBytes, char const* tooLong) { return shared(nextStringView(maxBytes, tooLong)); }
  // The bytes of the next string, in the input's buffer: valid until the
  // next nextMessage() or the next bytes arrive.
  std::string_view nextStringView() { return nextStringView(limits_.maxStringBytes, nullptr); }
  std::string_view nextStringView(std::size_t maxBytes, char const* tooLong);
  // A transaction token, or a payload section marker; anything else raises
  // Kiv::StreamException.
  Connection::Out::TransactToken nextToken();
  std::uint8_t nextSection();
  EntityId nextEntityId() {
    EntityId id;
    id.first = nextU32();
    id.second = nextU32();
    return id;
  }
  TypeId nextTypeId() { return TypeId(nextString()); }

 protected:
  using Connection::In::In;
  In() = default;

 private:
  [[noreturn]] static void badBool(std::uint8_t b);
  String8 shared(std::string_view bytes);

  // The strings of at most kShareBytes most recently read, in sets of two
  // by a hash of their bytes; a read of equal bytes shares the text.
  static constexpr std::size_t kShareBytes = 32;
  static constexpr std::size_t kShareSlots = 16;
  String8 recent_[kShareSlots];
};

}  // namespace ByteConnection

namespace NboAttrLog {

class In;
class Demuxer;

// The output of an attribute-log stream; see the top of this header.
class KIV_EXPORT Out : public Connection::Out {
 public:
  explicit Out(std::size_t limit = 0, Limits const& limits = {}) : Connection::Out(limit, limits) {}
  ~Out() override;

  // Starts a message with this header, ending the previous one. The first
  // message of the output is preceded by the format message, and the two
  // are kept or dropped together.
  void nextHeaderIs(MsgHeader const& h);
  // Marks the start of payload section n (0 to 63) in the current message.
  void currentPayloadSectionIs(std::uint8_t n);

  // The input of the same connection, or null.
  Ptr<In> const& pairedIn() const noexcept { return in_; }
  void pairedInIs(Ptr<In> const& in);

 private:
  Ptr<In> in_;
};

// The input of an attribute-log stream; see the top of this header.
class KIV_EXPORT In : public ByteConnection::In {
 public:
  explicit In(Limits const& limits = {});
  ~In() override;

  // Appends bytes that arrived. Any split is fine: a message is handed out
  // once all of it is here.
  void bytesIs(char const* p, std::size_t n);
  void bytesIs(std::string_view s) { bytesIs(s.data(), s.size()); }
  // For reading straight into the buffer: at least n writable bytes, of
  // which the caller then reports how many it filled with received(k). The
  // buffer never holds more than one whole message and what follows it in
  // the last chunk received.
  std::span<char> receiveSpace(std::size_t n);
  void received(std::size_t n);

  // Moves to the next whole message, skipping what is left of the current
  // one. True with header() and the payload ready to read; false when the
  // next message has not fully arrived. Raises Kiv::StreamException for a
  // framing fault: a message that is too long (its bytes are then skipped as
  // they arrive) or too short for its header (skipped), and a stream that is
  // not in this format (refused for good). A header whose update or reply
  // byte is neither 0 nor 1 is a fault of that message only: it is handed
  // out with headerFault() set, for the reader to refuse as it refuses a
  // bad payload.
  bool nextMessage();
  MsgHeader const& header() const noexcept { return header_; }
  // The fault of the current message's header, empty when it has none.
  String8 const& headerFault() const noexcept { return headerFault_; }
  // The payload length of the current message.
  std::size_t payloadLength() const noexcept { return payloadLength_; }

  // The format version the stream announced, 0 before its format message.
  std::uint16_t formatVersion() const noexcept { return version_; }
  bool refused() const noexcept { return !refusal_.empty(); }
  // Bytes received and not yet handed out as part of a message.
  std::size_t buffered() const noexcept { return size_ - next_; }
  std::uint64_t messagesRead() const noexcept { return messages_; }

  // The output of the same connection, or null.
  Out* pairedOut() const noexcept { return out_; }
  // The demultiplexer of this input (Kiv/NboAttrLogDemuxer.h), or null.
  Demuxer* demuxer() const noexcept { return demuxer_; }

 private:
  friend class Out;
  friend class Demuxer;
  void compact();
  void skipIncoming(char const*& p, std::size_t& n) noexcept;
  [[noreturn]] void refuse(String8 const& text);
  bool checkFormat();

  char* buf_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t next_ = 0;  // start of the next message's length word
  std::size_t size_ = 0;  // end of the bytes received
  std::uint64_t skip_ = 0;  // bytes of an oversized message still to discard
  std::uint64_t messages_ = 0;
  std::size_t payloadLength_ = 0;
  MsgHeader header_;
  String8 headerFault_;
  std::uint16_t version_ = 0;
  String8 refusal_;
  Out* out_ = nullptr;
  Demuxer* demuxer_ = nullptr;
};

// The writers of primitives. Each appends to the message being written and
// returns the output for chaining.
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, bool b) {
  out->appendU8(b ? 1 : 0);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned char v) {
  out->appendU8(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned short v) {
  out->appendU16(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, int v) {
  out->appendU32(static_cast<std::uint32_t>(v));
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned int v) {
  out->appendU32(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, String8 const& s) {
  out->appendString(s.view());
  return out;
}
// A C string would otherwise be written as a bool.
Ptr<Out> const& operator<<(Ptr<Out> const& out, char const* s) = delete;
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, EntityId id) {
  out->appendU32(id.first);
  out->appendU32(id.second);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, TypeId const& t) {
  out->appendString(t.name().view());
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, Connection::Out::TransactToken t) {
  out->appendU8(t);
  return out;
}

// Writing a record of several primitives at once: a record's fields are
// listed once, as a function fields(w) that calls w(field) for each field in
// order with a bool, std::uint8_t, std::uint16_t, std::uint32_t or String8.
// writeFields runs the list twice, to size the record and to encode it into
// space taken from the output in one step, which spares a limit check per
// field. The bytes are those of the operator<< writers above.
struct FieldSizer {
  std::size_t bytes = 0;
  std::size_t longestString = 0;
  void operator()(bool) noexcept { bytes += 1; }
  void operator()(std::uint8_t) noexcept { bytes += 1; }
  void operator()(std::uint16_t) noexcept { bytes += 2; }
  void operator()(std::uint32_t) noexcept { bytes += 4; }
  void operator()(String8 const& s) noexcept {
    bytes += 4 + s.length();
    if (s.length() > longestString) longestString = s.length();
  }
};

struct FieldEncoder {
  char* p;
  void operator()(bool b) noexcept { *p++ = b ? 1 : 0; }
  void operator()(std::uint8_t v) noexcept { *p++ = static_cast<char>(v); }
  void operator()(std::uint16_t v) noexcept {
    byteOrder::storeU16(p, v);
    p += 2;
  }
  void operator()(std::uint32_t v) noexcept {
    byteOrder::storeU32(p, v);
    p += 4;
  }
  void operator()(String8 const& s) noexcept {
    std::size_t n = s.length();
    byteOrder::storeU32(p, static_cast<std::uint32_t>(n));
    copy(p + 4, s.charPtr(), n);
    p += 4 + n;
  }
  // Most strings of a record are short (names, addresses): up to 16 bytes
  // they are copied inline, as two overlapping words that stay inside the
  // string, instead of by a call.
  static void copy(char* to, char const* from, std::size_t n) noexcept {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
  }
};

template <class Fields>
Ptr<Out> const& writeFields(Ptr<Out> const& out, Fields const& fields) {
  FieldSizer size;
  fields(size);
  if (size.longestString > out->limits().maxStringBytes) out->stringTooLong(size.longestString);
  if (char* p = out->appendSpace(size.bytes)) {
    FieldEncoder encode{p};
    fields(encode);
  }
  return out;
}

}  // namespace NboAttrLog
}  // namespace Kiv
