#include "Dump.h"

#include <cctype>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "Kiv/Builtin.h"
#include "Kiv/ByteOrder.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/TextForm.h"
#include "JsonValue.h"
#include "Output.h"
#include "Secrets.h"

namespace ntpmodel {

namespace {

using Kiv::AttributeId;
using Kiv::EntityId;
using Kiv::Ptr;
using Kiv::String8;
using Token = Kiv::Connection::Out::TransactToken;
namespace Log = Kiv::NboAttrLog;

// The ids that the stream gives a meaning of its own.
constexpr AttributeId kAnnouncementAttr = 136;
constexpr AttributeId kSyncModeAttr = 135;
constexpr AttributeId kInStepAttr = 137;  // the in-step message, to the peer's root
constexpr EntityId kAnnouncementEntity{1, 0};
constexpr char kFormatMagic[] = {'K', 'v', 'A', 'L'};
constexpr std::uint16_t kFormatVersion = 1;

// The greeting of a Unix-domain socket server (docs/unix-socket.md), which
// a capture of the socket's bytes begins with: the magic, a version byte, a
// verdict byte (0 accepted, 1 refused), a U16 reason length, the reason. A
// stream's first length word never reads "KIVS" (that is over a gigabyte),
// so a capture that begins so is one with the greeting.
constexpr std::string_view kGreetingMagic = "KIVS";
constexpr std::size_t kGreetingHeaderBytes = 8;
constexpr std::size_t kMaxGreetingReason = 1024;

// The format message that opens the decoder's own input, so that the
// stream's messages can be handed to it one at a time whatever the stream
// begins with; the stream's own format messages are checked here instead.
constexpr char kOpening[] = "\0\0\0\x1c"
                            "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                            "KvAL\0\x01";

[[noreturn]] void bad(std::string const& message) { Kiv::throwStreamException(String8(message)); }

std::string idText(EntityId id) { return "(" + std::to_string(id.first) + "," + std::to_string(id.second) + ")"; }

std::string bytesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string quotedText(std::string_view s) { return Kiv::valueToStrep(String8(s)).str(); }

// The attribute a message is about: its id, negated in a deletion. The
// most negative id has no positive counterpart and names no attribute.
AttributeId attributeOf(AttributeId attr) noexcept {
  if (attr == std::numeric_limits<AttributeId>::min()) return std::numeric_limits<AttributeId>::max();
  return attr < 0 ? -attr : attr;
}


// A value of type read from its wire form (Dump.h), made by the type's
// descriptor from its text form.
Ptr<Kiv::GenericIf> readValue(Kiv::KivType const& type, Log::In& in, unsigned depth) {
  if (depth > kMaxValueDepth) bad("values nested deeper than " + std::to_string(kMaxValueDepth));
  std::string const& name = type.fullName().str();
  std::string text;
  if (name == "bool") {
    text = in.nextbool() ? "True" : "False";
  } else if (name == "U8") {
    text = std::to_string(in.nextU8());
  } else if (name == "U16") {
    text = std::to_string(in.nextU16());
  } else if (name == "U32") {
    text = std::to_string(in.nextU32());
  } else if (type.isEnumType()) {
    std::uint32_t v = in.nextU32();
    for (auto a = type.attributeQIteratorConst(); !a.done() && text.empty(); ++a)
      if (a->id() >= 0 && static_cast<std::uint32_t>(a->id()) == v) text = quotedText(a->name().view());
    if (text.empty()) {
      // The type's own refusal of what is no enumerator, so that dump and
      // the model's reader give one text (Ntp::KeyType: "KeyType").
      if (type.hasGenericIfSupport()) type.genericIfFromStrep(String8(quotedText(std::to_string(v))), true);
      bad(std::to_string(v) + " is no enumerator of " + name);
    }
  } else if (Kiv::KivAttr const* held = type.valAttr().get()) {
    // A wrapper travels, and is written, as the value it holds.
    if (!held->type()) bad(name + " holds a value without a type");
    text = readValue(*held->type(), in, depth + 1)->strRep().str();
  } else {
    bool fields = false;
    for (auto a = type.attributeQIteratorConst(); !a.done(); ++a) {
      if (!isValueField(*a.ptr())) continue;
      if (!a->type()) bad("field '" + a->name().str() + "' of " + name + " has no type");
      text += std::string(fields ? ", " : "Value(" + quotedText(name) + ", ** {") + quotedText(a->name().view()) +
              ": " + readValue(*a->type(), in, depth + 1)->strRep().str();
      fields = true;
    }
    text = fields ? text + "})" : quotedText(in.nextStringView());
  }
  if (!type.hasGenericIfSupport()) bad(name + " has no text form");
  Ptr<Kiv::GenericIf> g = type.genericIfFromStrep(String8(text), true);
  if (!g) bad(name + " gave no value");
  return g;
}

// An open full transfer: the message count when its marker 0 came, and how
// many of its own messages came since. Any other message between its
// markers makes the two differ, in constant time per message however many
// transfers are open.
struct Transfer {
  std::uint64_t start = 0;
  std::uint64_t own = 0;
};

class Decoder {
 public:
  Decoder(bool showSecrets, bool json, StreamDumper::Sink sink)
      : showSecrets_(showSecrets), json_(json), sink_(std::move(sink)) {
    in_ = Kiv::makePtr<Log::In>();
    in_->bytesIs(kOpening, sizeof kOpening - 1);
  }

  // Decodes every message that bytes completes. The bytes of a message
  // still incomplete are kept (at most one message, within the message
  // limit), those of a message being skipped are not.
  bool feed(std::string_view bytes) {
    if (stopped_) return false;
    if (skip_ > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
      skip_ -= n;
      skipped_ += n;
      base_ += n;
      bytes.remove_prefix(n);
    }
    pending_ += bytes;
    if (!greetingRead_ && !greeting()) return drain(true);
    std::size_t pos = 0;
    while (!stopped_ && pending_.size() - pos >= Log::kLengthBytes) {
      std::size_t const left = pending_.size() - pos;
      std::uint64_t const offset = base_ + pos;
      std::uint32_t length = Kiv::byteOrder::loadU32(pending_.data() + pos);
      std::uint64_t whole = Log::kLengthBytes + static_cast<std::uint64_t>(length);
      bool const framed = length <= limits_.maxMessageBytes && length >= Log::kHeaderBytes;
      if (framed && whole > left) break;  // the rest of it comes later
      if (length > limits_.maxMessageBytes) {
        badAt(offset, "attribute-log message of " + std::to_string(length) + " bytes exceeds the limit of " +
                          std::to_string(limits_.maxMessageBytes) + " bytes");
      } else if (length < Log::kHeaderBytes) {
        badAt(offset, "attribute-log message of " + std::to_string(length) + " bytes is shorter than its " +
                          std::to_string(Log::kHeaderBytes) + "-byte header");
      } else {
        message(offset, std::string_view(pending_).substr(pos, static_cast<std::size_t>(whole)));
      }
      if (whole > left) {
        // A bad message skipped whole, whose end is not here yet: its bytes
        // are dropped as they come.
        skipOffset_ = offset;
        skipLength_ = length;
        skipped_ = left;
        skip_ = whole - left;
        pos = pending_.size();
        break;
      }
      pos += static_cast<std::size_t>(whole);
      drain(false);
    }
    pending_.erase(0, pos);
    base_ += pos;
    // What this piece completed goes out now, so that a reader of a live
    // capture sees each message as it arrives.
    return drain(true);
  }

  // The end of the stream: a cut if it ends inside a message, then the
  // statistics. Returns the count of faults.
  std::uint64_t finish() {
    if (!greetingRead_ && std::string_view(pending_).starts_with(kGreetingMagic)) {
      std::size_t const whole = pending_.size() < kGreetingHeaderBytes
                                    ? kGreetingHeaderBytes
                                    : kGreetingHeaderBytes + Kiv::byteOrder::loadU16(pending_.data() + 6);
      cut(0, "the capture ends inside the server's greeting (" + bytesText(pending_.size()) + " of " +
                 std::to_string(whole) + ")");
      pending_.clear();
    }
    if (skip_ > 0) {
      cut(skipOffset_, "the stream ends inside a message of " + std::to_string(skipLength_) + " bytes (" +
                           std::to_string(skipped_ - Log::kLengthBytes) + " there)");
    } else if (!pending_.empty() && pending_.size() < Log::kLengthBytes) {
      cut(base_, "the stream ends inside a length word (" + std::to_string(pending_.size()) + " of 4 bytes)");
    } else if (!pending_.empty()) {
      cut(base_, "the stream ends inside a message of " + std::to_string(Kiv::byteOrder::loadU32(pending_.data())) +
                     " bytes (" + std::to_string(pending_.size() - Log::kLengthBytes) + " there)");
    }
    statistics();
    drain(true);
    return bad_;
  }

 private:
  using Key = std::pair<std::pair<std::uint32_t, std::uint32_t>, AttributeId>;
  static Key keyOf(EntityId id, AttributeId attr) { return {{id.first, id.second}, attr}; }

  // A message's line: "@OFFSET " and the text, or under json one object
  // {"offset", "status", the header's fields (head_, once read), then
  // "content" or "error", and the key and value read as JSON}.
  void line(std::uint64_t offset, std::string const& text, char const* status = "ok", std::string const& head = "") {
    if (!json_) {
      std::string const mark = std::string(status) == "ok" ? "" : std::string(status) == "bad" ? "BAD: " : "CUT: ";
      out_ += "@" + std::to_string(offset) + " " + shownText(mark + head + text, showSecrets_) + "\n";
      return;
    }
    Json j = Json::object();
    j.add("offset", Json::number(std::to_string(offset))).add("status", Json::string(status));
    for (auto& m : head_.members) j.add(m.first, std::move(m.second));
    j.add(std::string(status) == "ok" ? "content" : "error", Json::string(shownText(text, showSecrets_)));
    for (auto& m : values_.members) j.add(m.first, std::move(m.second));
    head_ = Json::object();
    values_ = Json::object();
    out_ += jsonText(j) + "\n";
  }
  void badAt(std::uint64_t offset, std::string const& why, std::string const& head = "") {
    ++bad_;
    line(offset, why, "bad", head.empty() ? "" : head + ": ");
  }
  void cut(std::uint64_t offset, std::string const& why) {
    ++bad_;
    ++cuts_;
    line(offset, why, "cut");
  }
  // A value the message carries, for the JSON form.
  Ptr<Kiv::GenericIf> carried(char const* what, Ptr<Kiv::GenericIf> g) {
    if (json_) values_.add(what, jsonOfValue(*g, showSecrets_));
    return g;
  }

  // One whole message, its length word included.
  void message(std::uint64_t offset, std::string_view bytes) {
    ++messages_;
    char const* h = bytes.data() + Log::kLengthBytes;
    EntityId id{Kiv::byteOrder::loadU32(h), Kiv::byteOrder::loadU32(h + 4)};
    auto attr = static_cast<AttributeId>(Kiv::byteOrder::loadU32(h + 8));
    if (id == EntityId{} && attr == 0) {
      formatMessage(offset, bytes);
      return;
    }
    if (!formatSeen_) {
      formatSeen_ = true;
      badAt(offset, "attribute-log stream does not begin with a format message");
    }
    std::string head = idText(id) + " attr " + std::to_string(attr);
    head_ = Json::object();
    head_.add("entity", Json::array().push(Json::number(std::to_string(id.first))).push(Json::number(std::to_string(id.second))));
    head_.add("attribute", Json::number(std::to_string(attr)));
    try {
      in_->bytesIs(bytes);
      if (!in_->nextMessage()) bad("message not handed out");  // cannot happen: it is whole
      if (!in_->headerFault().empty()) bad(in_->headerFault().str());
      Log::MsgHeader const& hd = in_->header();
      Kiv::KivType const* type = nullptr;
      Kiv::KivAttr const* a = nullptr;
      if (auto e = entities_.find({id.first, id.second}); e != entities_.end()) {
        type = e->second;
        a = type->attributeById(attributeOf(attr));
        if (a) head += " " + a->name().str();
      }
      head += " (" + std::to_string(bytes.size() - Log::kLengthBytes) + " bytes, update " +
              std::to_string(hd.update) + ", channel " + std::to_string(hd.channel) + ", sequence " +
              std::to_string(hd.sequence) + ", reply " + std::to_string(hd.reply) + ")";
      head_.add("name", a ? Json::string(a->name().str()) : Json::null());
      head_.add("length", Json::number(std::to_string(bytes.size() - Log::kLengthBytes)));
      for (auto [field, v] : {std::pair<char const*, unsigned long long>{"update", hd.update}, {"channel", hd.channel},
                              {"sequence", hd.sequence}, {"reply", hd.reply}})
        head_.add(field, Json::number(std::to_string(v)));
      ++decoded_;
      if (auto t = open_.find(keyOf(id, attributeOf(attr))); t != open_.end()) ++t->second.own;
      std::string content = body(id, attr, type, a);
      line(offset, content, "ok", head + ": ");
    } catch (Kiv::Exception const& e) {
      values_ = Json::object();
      badAt(offset, e.what(), head);
    }
  }

  // The server's greeting, when the capture begins with one: reports it
  // and takes its bytes off pending_. True once it is read, or when the
  // capture begins otherwise; false while its bytes have not all come. A
  // greeting of another version, an unknown verdict or a reason over the
  // limit is a fault, and decoding goes on after its 8-byte header.
  bool greeting() {
    if (pending_.size() < kGreetingMagic.size()) return false;
    if (!std::string_view(pending_).starts_with(kGreetingMagic)) return greetingRead_ = true;
    if (pending_.size() < kGreetingHeaderBytes) return false;
    unsigned const version = static_cast<unsigned char>(pending_[4]);
    unsigned const verdict = static_cast<unsigned char>(pending_[5]);
    std::size_t const reason = Kiv::byteOrder::loadU16(pending_.data() + 6);
    std::size_t whole = kGreetingHeaderBytes + reason;
    std::string const head = "greeting (" + bytesText(whole) + ")";
    if (version != 1 || verdict > 1 || reason > kMaxGreetingReason) {
      badAt(0, head + ": " +
                   (version != 1  ? "version " + std::to_string(version) + " (this reader reads version 1)"
                    : verdict > 1 ? "unknown verdict " + std::to_string(verdict)
                                  : "a reason of " + bytesText(reason) + " (at most 1024)"));
      whole = kGreetingHeaderBytes;
    } else if (pending_.size() < whole) {
      return false;
    } else {
      std::string text = head + ": " + (verdict == 0 ? "accepted" : "refused");
      if (verdict == 1) {
        std::string why = pending_.substr(kGreetingHeaderBytes, reason);
        for (char& c : why)
          if (c < 0x20 || c > 0x7e) c = '?';
        text += ": " + why;
      }
      line(0, text);
    }
    pending_.erase(0, whole);
    base_ += whole;
    return greetingRead_ = true;
  }

  void formatMessage(std::uint64_t offset, std::string_view bytes) {
    ++formats_;
    std::string_view payload = bytes.substr(Log::kLengthBytes + Log::kHeaderBytes);
    bool first = !formatSeen_;
    formatSeen_ = true;
    if (payload.size() < sizeof kFormatMagic + 2 || payload.substr(0, 4) != std::string_view(kFormatMagic, 4)) {
      badAt(offset, first ? "attribute-log stream does not begin with a format message"
                          : "format message without the format's mark");
      return;
    }
    std::uint16_t version = Kiv::byteOrder::loadU16(payload.data() + 4);
    if (version != kFormatVersion) {
      badAt(offset, "attribute-log format version " + std::to_string(version) +
                        " is not supported (this reader reads version 1)");
      return;
    }
    line(offset, "format message (" + std::to_string(bytes.size() - Log::kLengthBytes) + " bytes): version " +
                     std::to_string(version));
  }

  void expectEnd() {
    if (in_->nextToken() != Token::kivTransactEnd) bad("expected the closing token");
    if (in_->remaining()) bad(bytesText(in_->remaining()) + " after the closing token");
  }

  std::string body(EntityId id, AttributeId attr, Kiv::KivType const* type, Kiv::KivAttr const* a) {
    if (id == kAnnouncementEntity && attr == kAnnouncementAttr) return announcement();
    if (id == kAnnouncementEntity && attr == kInStepAttr) {
      if (in_->nextToken() != Token::kivTransactBegin) bad("expected the opening token");
      expectEnd();
      return "in step: everything announced has been sent whole";
    }
    if (attr == kSyncModeAttr) {
      if (in_->nextToken() != Token::kivTransactBegin) bad("expected the opening token");
      std::uint32_t mode = in_->nextU32();
      expectEnd();
      char const* names[] = {"none", "full", "resync"};
      if (mode > 2) bad("sync mode " + std::to_string(mode) + " is not a sync mode (0 to 2)");
      return std::string("sync mode ") + names[mode];
    }
    if (!type) bad("entity " + idText(id) + " was not announced");
    if (!a) bad(type->fullName().str() + " has no attribute " + std::to_string(attr));
    std::string const counted = type->fullName().str() + " " + a->name().str();
    Token t = in_->nextToken();
    std::string content;
    if (t == Token::kivTransactMarker)
      content = marker(id, *a, attr);
    else if (t != Token::kivTransactBegin)
      bad("expected the opening token or a marker");
    else
      content = change(id, *a, attr < 0);
    ++perAttribute_[{type->fullName().str(), a->id()}].second;
    perAttribute_[{type->fullName().str(), a->id()}].first = counted;
    return content;
  }

  std::string announcement() {
    if (in_->nextToken() != Token::kivTransactBegin) bad("expected the opening token");
    auto section = [this](std::uint8_t n) {
      if (in_->nextSection() != n) bad("expected payload section " + std::to_string(n));
    };
    section(1);
    String8 typeName = in_->nextTypeId().name();
    section(3);
    String8 name = in_->nextString();
    section(4);
    EntityId id = in_->nextEntityId();
    expectEnd();
    Kiv::KivType const* type = Kiv::KivType::typeNode(typeName);
    if (!type) bad("unknown type " + quotedText(typeName.view()));
    if (!type->isEntity()) bad(quotedText(typeName.view()) + " is not an entity type");
    if (!id.isAssigned()) bad("announced entity id " + idText(id) + " is not an assigned id");
    entities_[{id.first, id.second}] = type;
    ++announcements_;
    return "announces " + type->fullName().str() + " " + quotedText(name.view()) + " as " + idText(id);
  }

  std::string marker(EntityId id, Kiv::KivAttr const& a, AttributeId attr) {
    std::uint8_t kind = in_->nextU8();
    std::uint32_t sequence = in_->nextU32();
    if (in_->remaining()) bad(bytesText(in_->remaining()) + " after the marker");
    if (attr < 0 || !(a.keyType() || a.indexType())) bad("marker for '" + a.name().str() + "', not a collection");
    std::string seq = " (sequence " + std::to_string(sequence) + ")";
    Key key = keyOf(id, attr);
    switch (kind) {
      case 0:
        open_[key] = Transfer{decoded_, 0};
        return "marker 0, start of a full transfer" + seq;
      case 1:
        if (open_.erase(key)) ++abandoned_;
        return "marker 1, transfer abandoned" + seq;
      case 2: {
        auto it = open_.find(key);
        if (it == open_.end()) return "marker 2, end of a full transfer whose start was not seen" + seq;
        ++transfers_;
        bool resumed = decoded_ - it->second.start != it->second.own;
        if (resumed) ++resumed_;
        std::string text = std::string("marker 2, end of the full transfer") +
                           (resumed ? ", resumed after other messages" : "") + seq;
        open_.erase(it);
        return text;
      }
      default: bad("marker type " + std::to_string(kind) + " is not 0, 1 or 2");
    }
  }

  std::string change(EntityId id, Kiv::KivAttr const& a, bool deletion) {
    Kiv::KivType const* key = a.keyType() ? a.keyType() : a.indexType();
    if (!a.type()) bad("'" + a.name().str() + "' has no type");
    std::string text;
    if (deletion) {
      if (!key) bad("'" + a.name().str() + "' is not a collection: nothing to delete");
      text = "del " + carried("key", readValue(*key, *in_, 0))->strRep().str();
    } else if (a.keyType()) {
      text = "add " + carried("value", readValue(*a.type(), *in_, 0))->strRep().str();
    } else if (a.indexType()) {
      std::string index = carried("key", readValue(*a.indexType(), *in_, 0))->strRep().str();
      text = "set [" + index + "] " + carried("value", readValue(*a.type(), *in_, 0))->strRep().str();
    } else if (a.type() == Kiv::TypeOf<String8>::type()) {
      return piece(id, a);
    } else {
      text = "set " + carried("value", readValue(*a.type(), *in_, 0))->strRep().str();
    }
    expectEnd();
    return text;
  }

  // One string piece, with the rest of its message; the string shows once
  // its last piece is in. A faulty message leaves what was received of the
  // string as it was, as a receiver does.
  std::string piece(EntityId id, Kiv::KivAttr const& a) {
    Kiv::StringPieces& p = pieces_[keyOf(id, a.id())];
    Kiv::StringPiece next = Kiv::nextPiece(*in_, p);
    expectEnd();
    p.add(next);
    std::size_t offset = next.offset;
    ++piecesSeen_;
    std::string text = "piece " + std::to_string(offset) + ".." + std::to_string(p.text.length()) + " of " +
                       std::to_string(p.total) + ": " + quotedText(p.text.view().substr(offset));
    if (p.complete()) {
      ++strings_;
      if (offset > 0) text += "; complete: " + quotedText(p.text.view());
    }
    return text;
  }

  void statistics() {
    std::vector<std::vector<std::string>> rows = {
        {"messages", std::to_string(messages_)},
        {"format messages", std::to_string(formats_)},
        {"announcements", std::to_string(announcements_)},
        {"full transfers", std::to_string(transfers_)},
        {"resumed walks", std::to_string(resumed_)},
        {"abandoned transfers", std::to_string(abandoned_)},
        {"string pieces", std::to_string(piecesSeen_)},
        {"strings completed", std::to_string(strings_)},
        {"bad messages", std::to_string(bad_ - cuts_)},
        {"cut", cuts_ ? "yes" : "no"},
    };
    if (json_) {
      Json stats = Json::object();
      for (auto const& row : rows) {
        std::string name;  // "full transfers" as fullTransfers
        for (std::size_t i = 0; i < row[0].size(); ++i)
          name += row[0][i] == ' ' ? static_cast<char>(std::toupper(static_cast<unsigned char>(row[0][++i]))) : row[0][i];
        stats.add(name, row[0] == "cut" ? Json::of(cuts_ != 0) : Json::number(row[1]));
      }
      Json per = Json::array();
      for (auto const& [k, v] : perAttribute_)
        per.push(Json::object()
                     .add("type", Json::string(k.first))
                     .add("attribute", Json::string(v.first.substr(k.first.size() + 1)))
                     .add("messages", Json::number(std::to_string(v.second))));
      stats.add("perAttribute", std::move(per));
      out_ += jsonText(Json::object().add("statistics", std::move(stats))) + "\n";
      return;
    }
    out_ += "statistics:\n" + alignedRows(rows, "  ");
    if (perAttribute_.empty()) return;
    out_ += "messages per attribute:\n";
    rows.clear();
    for (auto const& [k, v] : perAttribute_) rows.push_back({v.first, std::to_string(v.second)});
    out_ += alignedRows(rows, "  ");
  }

  // Hands what was written to the sink, at the end or once it is
  // StreamDumper::kBlockBytes; false once the sink has refused it.
  bool drain(bool all) {
    if (stopped_ || (!all && out_.size() < StreamDumper::kBlockBytes)) return !stopped_;
    if (!out_.empty() && !sink_(out_)) stopped_ = true;
    out_.clear();
    return !stopped_;
  }

  bool showSecrets_;
  bool json_;
  StreamDumper::Sink sink_;
  bool stopped_ = false;
  // The bytes of the stream not yet decoded (part of one message), and the
  // stream offset of their first.
  std::string pending_;
  std::uint64_t base_ = 0;
  bool greetingRead_ = false;  // the capture's start is known to be past any greeting
  // A bad message being skipped: where it began, its length word, the
  // bytes of it seen and those still to come.
  std::uint64_t skipOffset_ = 0;
  std::uint32_t skipLength_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t skip_ = 0;
  // The JSON of the message being decoded: its header's fields, and the
  // key and value it carries.
  Json head_ = Json::object();
  Json values_ = Json::object();
  Log::Limits const limits_{};
  Ptr<Log::In> in_;
  std::string out_;
  bool formatSeen_ = false;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Kiv::KivType const*> entities_;
  std::map<Key, Transfer> open_;
  std::map<Key, Kiv::StringPieces> pieces_;
  std::map<std::pair<std::string, AttributeId>, std::pair<std::string, std::uint64_t>> perAttribute_;
  // Messages whose header was read, for the transfers.
  std::uint64_t decoded_ = 0;
  std::uint64_t messages_ = 0, formats_ = 0, announcements_ = 0, transfers_ = 0, resumed_ = 0, abandoned_ = 0,
                piecesSeen_ = 0, strings_ = 0, bad_ = 0, cuts_ = 0;
};

}  // namespace

struct StreamDumper::Impl {
  Decoder decoder;
};

StreamDumper::StreamDumper(bool showSecrets, bool json, Sink sink)
    : impl_(std::make_unique<Impl>(Impl{Decoder(showSecrets, json, std::move(sink))})) {}
StreamDumper::~StreamDumper() = default;
bool StreamDumper::feed(std::string_view bytes) { return impl_->decoder.feed(bytes); }
std::uint64_t StreamDumper::finish() { return impl_->decoder.finish(); }

DumpResult dumpStream(std::string_view stream, bool showSecrets, bool json) {
  DumpResult r;
  StreamDumper d(showSecrets, json, [&r](std::string_view text) {
    r.text += text;
    return true;
  });
  d.feed(stream);
  r.bad = d.finish();
  return r;
}

}  // namespace ntpmodel
