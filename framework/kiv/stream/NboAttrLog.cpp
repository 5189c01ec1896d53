#include "Kiv/NboAttrLog.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "Kiv/Format.h"

namespace Kiv {

StreamException::~StreamException() = default;

void throwStreamException(String8 const& text) { throw StreamException(text); }

namespace {

// Grows a malloc'd buffer to at least need bytes, geometrically.
char* grow(char* buf, std::size_t& cap, std::size_t need) {
  std::size_t next = std::max<std::size_t>({need, cap * 2, 256});
  auto* p = static_cast<char*>(std::realloc(buf, next));
  if (!p) throw std::bad_alloc();
  cap = next;
  return p;
}

// Drops the first `used` bytes of a buffer holding `size`: at once when all
// of it is used, by moving the rest down once more than half the capacity is
// used; otherwise later.
void reclaim(char* buf, std::size_t& used, std::size_t& size, std::size_t cap) noexcept {
  if (used == size) {
    used = size = 0;
  } else if (used > 0 && used >= cap / 2) {
    std::memmove(buf, buf + used, size - used);
    size -= used;
    used = 0;
  }
}

// Bytes of the words that precede the bytes of a string piece: total,
// offset and count.
constexpr std::size_t kPieceWords = 12;

// The bytes of a string piece in an output too small for any (see
// appendPiece).
constexpr std::size_t kMinLonePiece = 64;

}  // namespace

namespace Connection {

Out::Out(std::size_t limit, NboAttrLog::Limits const& limits) : limit_(limit), limits_(limits) {}

Out::~Out() { std::free(buf_); }

void Out::limitIs(std::size_t limit) noexcept {
  limit_ = limit;
  setAvail();
}

std::size_t Out::freeBytes() const noexcept {
  if (limit_ == 0) return std::numeric_limits<std::size_t>::max();
  std::size_t held = size();
  return held >= limit_ ? 0 : limit_ - held;
}

bool Out::hasSufficientBuffer() const noexcept {
  if (limit_ == 0) return true;
  std::size_t want = std::min(std::max<std::size_t>(limit_ / 4, 64), limit_);
  return freeBytes() >= want;
}

std::string_view Out::pending() {
  messageEnd();
  return {buf_ + head_, size_ - head_};
}

void Out::consumed(std::size_t n) noexcept {
  std::size_t committed = state_ == State::open ? rollback_ : size_;
  head_ += std::min(n, committed - head_);
  if (head_ == size_) head_ = size_ = 0;
  setAvail();
}

void Out::messageEnd() noexcept {
  if (state_ != State::open) return;
  byteOrder::storeU32(buf_ + msgStart_, static_cast<std::uint32_t>(size_ - msgStart_ - NboAttrLog::kLengthBytes));
  ++written_;
  state_ = State::idle;
  avail_ = 0;
}

void Out::setAvail() noexcept {
  if (state_ != State::open) {
    avail_ = 0;
    return;
  }
  std::size_t end = std::min({cap_, msgStart_ + NboAttrLog::kLengthBytes + limits_.maxMessageBytes, limitEnd()});
  avail_ = end > size_ ? end - size_ : 0;
}

std::size_t Out::limitEnd() const noexcept {
  // A message that the output holds alone is bounded by the message limit
  // only: the output's limit says when to wait, and an empty output has
  // nothing to wait for.
  if (limit_ == 0 || rollback_ == head_) return std::numeric_limits<std::size_t>::max();
  return head_ + limit_;
}

void Out::messageTakeBack() noexcept {
  if (state_ == State::open) takeBack();
}

void Out::takeBack() noexcept {
  size_ = rollback_;
  if (rollbackUnwritesFormat_) formatWritten_ = false;
  rollbackUnwritesFormat_ = false;
  state_ = State::idle;
  avail_ = 0;
}

char* Out::beginMessage(std::string_view prefix, std::size_t first) {
  messageEnd();
  state_ = State::idle;
  // Bytes the consumer has taken are reclaimed here, between messages.
  reclaim(buf_, head_, size_, cap_);
  rollback_ = size_;
  rollbackUnwritesFormat_ = false;
  msgStart_ = size_;
  state_ = State::open;
  setAvail();
  if (!prefix.empty()) {
    appendBytes(prefix.data(), prefix.size());
    if (state_ != State::open) return nullptr;
    formatWritten_ = true;
    rollbackUnwritesFormat_ = true;
    msgStart_ = size_;
    setAvail();
  }
  // The length word and the caller's first bytes in one reservation.
  char* p = appendSpace(NboAttrLog::kLengthBytes + first);
  if (!p) return nullptr;
  byteOrder::storeU32(p, 0);
  return p + NboAttrLog::kLengthBytes;
}

bool Out::makeRoom(std::size_t n) {
  if (state_ == State::dropped) return false;
  if (state_ == State::idle) throwInternalException("attribute-log output: write outside a message");
  std::size_t need = size_ + n;
  std::size_t maxEnd = msgStart_ + NboAttrLog::kLengthBytes + limits_.maxMessageBytes;
  if (need > maxEnd) {
    takeBack();
    throwStreamException(format("attribute-log message exceeds the limit of %u bytes", limits_.maxMessageBytes));
  }
  if (need > limitEnd()) {
    takeBack();
    state_ = State::dropped;
    ++dropped_;
    return false;
  }
  if (need > cap_) buf_ = grow(buf_, cap_, need);
  setAvail();
  return true;
}

void Out::stringTooLong(std::size_t n) {
  if (state_ == State::open) takeBack();
  throwStreamException(
      format("attribute-log string of %zu bytes exceeds the limit of %u bytes", n, limits_.maxStringBytes));
}

void Out::appendPiece(String8::IteratorConst& position, std::size_t trailer) {
  if (state_ == State::dropped) return;
  if (state_ == State::idle) throwInternalException("attribute-log output: write outside a message");
  std::size_t total = position.string().length();
  std::size_t offset = std::min(position.position(), total);
  if (total > limits_.maxPiecewiseBytes) {
    takeBack();
    throwStreamException(format("attribute-log string of %zu bytes exceeds the piecewise limit of %u bytes", total,
                                limits_.maxPiecewiseBytes));
  }
  std::size_t rest = total - offset;
  std::size_t maxEnd = msgStart_ + NboAttrLog::kLengthBytes + limits_.maxMessageBytes;
  auto roomUpTo = [&](std::size_t end) {
    std::size_t used = size_ + kPieceWords + trailer;
    return end > used ? end - used : 0;
  };
  std::size_t n = std::min(rest, roomUpTo(std::min(maxEnd, limit_ ? head_ + limit_ : maxEnd)));
  // A piece fills the room under the output's limit. In an output that
  // holds nothing else the limit only asks for small pieces: when not one
  // byte fits under it (a limit about as small as a message's own words),
  // the piece takes kMinLonePiece bytes beyond it rather than never going.
  if (rest > 0 && n == 0 && rollback_ == head_) n = std::min({rest, kMinLonePiece, roomUpTo(maxEnd)});
  if (rest > 0 && n == 0) {
    // Not one byte fits now; the consumer's taking bytes makes room.
    takeBack();
    state_ = State::dropped;
    ++dropped_;
    return;
  }
  appendU32(static_cast<std::uint32_t>(total));
  appendU32(static_cast<std::uint32_t>(offset));
  appendU32(static_cast<std::uint32_t>(n));
  appendBytes(position.rest().data(), n);
  if (state_ == State::open) position.positionIs(offset + n);
}

In::~In() = default;

void In::truncated(std::size_t n, char const* what) const {
  throwStreamException(
      format("attribute-log message ends inside %s: %zu bytes needed, %zu left", what, n, remaining()));
}

}  // namespace Connection

Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out, String8::IteratorConst& position) {
  out->appendPiece(position, 1);
  return out;
}

Ptr<Connection::In> const& operator>>(Ptr<Connection::In> const& in, StringPieces& pieces) {
  pieces.add(nextPiece(*in, pieces));
  return in;
}

namespace {

// Starts the pieces of a string of total bytes anew, in a block with room
// for room bytes. The string received so far goes before the room is
// allocated, so that the two are never held together (and, should the
// allocation fail, nothing is left started).
void startPieces(StringPieces& pieces, std::uint64_t total, std::size_t room) {
  pieces = StringPieces();
  pieces.text.reserve(room);
  pieces.total = total;
  pieces.started = true;
}

}  // namespace

void StringPieces::add(StringPiece const& piece) {
  if (piece.offset == 0) startPieces(*this, piece.total, 0);
  text += piece.bytes;
}

void StringPieces::addReserving(StringPiece const& piece) {
  if (piece.offset == 0) startPieces(*this, piece.total, piece.total);
  text += piece.bytes;
}

StringPiece nextPiece(Connection::In& in, StringPieces const& pieces) {
  char const* w = in.take(kPieceWords, "a string piece");
  std::uint32_t total = byteOrder::loadU32(w);
  std::uint32_t offset = byteOrder::loadU32(w + 4);
  std::uint32_t count = byteOrder::loadU32(w + 8);
  std::uint32_t limit = in.limits().maxPiecewiseBytes;
  if (total > limit)
    throwStreamException(
        format("attribute-log string of %u bytes exceeds the piecewise limit of %u bytes", total, limit));
  if (offset != 0 && (!pieces.started || pieces.total != total || pieces.text.length() != offset))
    throwStreamException(format("attribute-log string piece at offset %u does not continue the string received so "
                                "far (%zu of %llu bytes)",
                                offset, pieces.text.length(), static_cast<unsigned long long>(pieces.total)));
  if (offset > total || count > total - offset)
    throwStreamException(
        format("attribute-log string piece of %u bytes at offset %u runs past its total of %u bytes", count, offset,
               total));
  char const* bytes = in.take(count, "a string piece");
  return StringPiece{total, offset, std::string_view(bytes, count)};
}

namespace ByteConnection {

In::~In() = default;

void In::badBool(std::uint8_t b) { throwStreamException(format("attribute-log bool byte %u is neither 0 nor 1", b)); }

namespace {

// Bytes p[0..8) or p[0..4) as one word, in host order: the set hash and the
// compare below only need the same word for the same bytes.
std::uint64_t load64(char const* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
std::uint32_t load32(char const* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The recent-name set of n bytes (1 to 32) at p, of sets in all: the length
// and the first and last eight bytes (four, or three single bytes, when
// shorter), loaded as words instead of a loop over every byte. Names that
// differ only in their middle (past 16 bytes) fall in one set, which costs a
// miss at worst: a hit needs the compare below.
std::size_t shareSet(char const* p, std::size_t n, std::size_t sets) noexcept {
  std::uint64_t a, b;
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else {
    a = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8;
    b = static_cast<unsigned char>(p[n - 1]);
  }
  std::uint64_t h = (a ^ (b << 29 | b >> 35) ^ n) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>((h ^ h >> 32) % sets);
}

// Whether n bytes (1 to 32) at a and b are equal, by overlapping word loads
// (both hold at least n bytes).
bool sameBytes(char const* a, char const* b, std::size_t n) noexcept {
  if (n >= 16) {
    return ((load64(a) ^ load64(b)) | (load64(a + 8) ^ load64(b + 8)) | (load64(a + n - 16) ^ load64(b + n - 16)) |
            (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
  }
  if (n >= 8) return ((load64(a) ^ load64(b)) | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
  if (n >= 4) return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

}  // namespace

// Two ways per set, by a hash of the bytes: a few names that recur
// together (a VRF, some interface names) must not keep evicting each other,
// which costs an allocation per read. A miss takes the set's first way and
// moves its text to the second, which drops the older one. A way is equal
// when its length is, then its bytes; an empty way has length 0, which no
// looked-up name has.
String8 In::shared(std::string_view bytes) {
  static_assert(kShareBytes <= 32, "shareSet and sameBytes take at most 32 bytes");
  std::size_t n = bytes.size();
  if (n == 0 || n > kShareBytes) return String8(bytes);
  String8* way = &recent_[2 * shareSet(bytes.data(), n, kShareSlots / 2)];
  if (way[0].length() == n && sameBytes(way[0].charPtr(), bytes.data(), n)) return way[0];
  if (way[1].length() == n && sameBytes(way[1].charPtr(), bytes.data(), n)) return way[1];
  way[1] = std::move(way[0]);
  way[0] = String8(bytes);
  return way[0];
}

std::string_view In::nextStringView(std::size_t maxBytes, char const* tooLong) {
  std::uint32_t length = byteOrder::loadU32(take(4, "a string length"));
  if (length > maxBytes) {
    if (tooLong) throwRangeException(tooLong);
    throwStreamException(format("attribute-log string of %u bytes exceeds the limit of %zu bytes", length, maxBytes));
  }
  if (length > limits_.maxStringBytes)
    throwStreamException(
        format("attribute-log string of %u bytes exceeds the limit of %u bytes", length, limits_.maxStringBytes));
  return {take(length, "a string"), length};
}

Connection::Out::TransactToken In::nextToken() {
  std::uint8_t b = nextU8();
  if (b < Connection::Out::kivTransactBegin || b > Connection::Out::kivTransactEnd)
    throwStreamException(format("attribute-log token byte %u is not a transaction token", b));
  return static_cast<Connection::Out::TransactToken>(b);
}

std::uint8_t In::nextSection() {
  std::uint8_t b = nextU8();
  if ((b & 0xC0u) != 0x40u) throwStreamException(format("attribute-log byte %u is not a payload section mark", b));
  return b & 0x3Fu;
}

}  // namespace ByteConnection

namespace NboAttrLog {

namespace {

// The format message: length word, header (entity (0, 0), attribute 0,
// update false, channel and sequence 0, reply false), magic, version.
struct FormatMessage {
  char bytes[kLengthBytes + kHeaderBytes + 6] = {};
  FormatMessage() noexcept {
    byteOrder::storeU32(bytes, kHeaderBytes + 6);
    std::memcpy(bytes + kLengthBytes + kHeaderBytes, kFormatMagic.data(), kFormatMagic.size());
    byteOrder::storeU16(bytes + kLengthBytes + kHeaderBytes + 4, kFormatVersion);
  }
  std::string_view view() const noexcept { return {bytes, sizeof bytes}; }
};

FormatMessage const formatMessage;

void storeHeader(char* p, MsgHeader const& h) noexcept {
  byteOrder::storeU32(p, h.entityId.first);
  byteOrder::storeU32(p + 4, h.entityId.second);
  byteOrder::storeU32(p + 8, static_cast<std::uint32_t>(h.attrId));
  p[12] = h.update ? 1 : 0;
  byteOrder::storeU32(p + 13, h.channel);
  byteOrder::storeU32(p + 17, h.sequence);
  p[21] = h.reply ? 1 : 0;
}

}  // namespace

Out::~Out() {
  if (in_) in_->out_ = nullptr;
}

void Out::nextHeaderIs(MsgHeader const& h) {
  if (char* p = beginMessage(formatWritten_ ? std::string_view() : formatMessage.view(), kHeaderBytes))
    storeHeader(p, h);
}

void Out::currentPayloadSectionIs(std::uint8_t n) {
  if (n > 0x3F) throwInternalException(format("attribute-log payload section %u out of range", n));
  appendU8(static_cast<std::uint8_t>(0x40u | n));
}

void Out::pairedInIs(Ptr<In> const& in) {
  if (in_) in_->out_ = nullptr;
  in_ = in;
  if (in_) in_->out_ = this;
}

In::In(Limits const& limits) : ByteConnection::In(limits) {}

In::~In() { std::free(buf_); }

void In::skipIncoming(char const*& p, std::size_t& n) noexcept {
  std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
  skip_ -= k;
  p += k;
  n -= k;
}

std::span<char> In::receiveSpace(std::size_t n) {
  if (cap_ - size_ < n) {
    char* old = buf_;
    buf_ = grow(buf_, cap_, size_ + n);
    // The message being read moves with the buffer.
    pos_ = buf_ + (pos_ - old);
    end_ = buf_ + (end_ - old);
  }
  return {buf_ + size_, cap_ - size_};
}

void In::received(std::size_t n) {
  n = std::min(n, cap_ - size_);
  if (refused()) return;
  char const* p = buf_ + size_;
  std::size_t k = n;
  skipIncoming(p, k);
  if (k && p != buf_ + size_) std::memmove(buf_ + size_, p, k);
  size_ += k;
}

void In::bytesIs(char const* p, std::size_t n) {
  if (refused()) return;
  skipIncoming(p, n);
  if (n == 0) return;
  std::span<char> space = receiveSpace(n);
  std::memcpy(space.data(), p, n);
  size_ += n;
}

void In::compact() { reclaim(buf_, next_, size_, cap_); }

void In::refuse(String8 const& text) {
  refusal_ = text;
  next_ = size_ = 0;
  pos_ = end_ = nullptr;
  throwStreamException(text);
}

bool In::checkFormat() {
  static constexpr char const* kNotFormat = "attribute-log stream does not begin with a format message";
  if (remaining() < kFormatMagic.size() + 2 || std::string_view(take(4, "the format magic"), 4) != kFormatMagic)
    refuse(kNotFormat);
  std::uint16_t v = nextU16();
  if (v != kFormatVersion)
    refuse(format("attribute-log format version %u is not supported (this reader reads version %u)", v,
                  kFormatVersion));
  version_ = v;
  return true;
}

bool In::nextMessage() {
  if (refused()) throwStreamException(refusal_);
  pos_ = end_ = buf_ + next_;
  for (;;) {
    compact();
    pos_ = end_ = buf_ + next_;
    if (skip_) return false;
    std::size_t have = size_ - next_;
    if (have < kLengthBytes) return false;
    std::uint32_t length = byteOrder::loadU32(buf_ + next_);
    if (length > limits_.maxMessageBytes || length < kHeaderBytes) {
      // The message's bytes are dropped, those here now and those still to
      // come, so that the stream goes on with the message after it.
      next_ += kLengthBytes;
      skip_ = length;
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size_ - next_));
      next_ += k;
      skip_ -= k;
      pos_ = end_ = buf_ + next_;
      if (length < kHeaderBytes)
        throwStreamException(
            format("attribute-log message of %u bytes is shorter than its %zu-byte header", length, kHeaderBytes));
      throwStreamException(format("attribute-log message of %u bytes exceeds the limit of %u bytes", length,
                                  limits_.maxMessageBytes));
    }
    if (have - kLengthBytes < length) return false;
    pos_ = buf_ + next_ + kLengthBytes;
    end_ = pos_ + length;
    next_ += kLengthBytes + length;
    payloadLength_ = length - kHeaderBytes;

    // A flag byte other than 0 or 1 is a fault of this message alone: its
    // length is sound, so it is handed out with the fault noted, and the
    // stream stays in step.
    headerFault_ = String8();
    auto flag = [this] {
      auto b = static_cast<std::uint8_t>(*take(1, "a bool"));
      if (b > 1 && headerFault_.empty())
        headerFault_ = format("attribute-log bool byte %u is neither 0 nor 1", static_cast<unsigned>(b));
      return b == 1;
    };
    MsgHeader h;
    h.entityId = nextEntityId();
    h.attrId = nextS32();
    h.update = flag();
    h.channel = nextU32();
    h.sequence = nextU32();
    h.reply = flag();
    if (h.entityId == EntityId() && h.attrId == kFormatAttrId) {
      checkFormat();
      continue;
    }
    if (version_ == 0) refuse("attribute-log stream does not begin with a format message");
    header_ = h;
    ++messages_;
    return true;
  }
}

}  // namespace NboAttrLog
}  // namespace Kiv
