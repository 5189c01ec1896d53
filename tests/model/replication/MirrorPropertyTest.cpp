// The replication property: a mirror fed by a source's stream ends equal to
// the source, whatever the output's limit (and values longer than it), the
// steps in which its bytes are
// taken, the pauses, the cuts of the connection (at any byte, followed by a
// reconnect with new agents and a full transfer) and the changes made
// meanwhile; the mirror's observers are told of every net difference and of
// nothing that did not change; nothing goes back to the source. Now and then
// the link is two-way with the default id spaces of its two sides: the
// mirror's side replicates a Config of its own (of the same name) to the
// source's side over the same connection, which must end equal too, while
// each direction carries messages about its own sender's entities only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string_view>

#include "Kiv/ByteOrder.h"

#include "model/replication/ReplicationKit.h"

namespace {

using namespace replkit;

// Records the keys and attributes the source changed.
class Touched : public Config::NotifieeConst {
 public:
  std::set<std::string> names;
  void onServer(VrfAndHost const& k) override { names.insert("server " + Ntp::valueToStrep(k).str()); }
  void onSymmetricKey(unsigned short k) override { names.insert("key " + std::to_string(k)); }
  void onServerModeDisabledIntf(String8 n) override { names.insert("disabled " + n.str()); }
  void onServerModeEnabledIntf(String8 n) override { names.insert("enabled " + n.str()); }
  void onTrustedKeys() override { names.insert("trustedKeys"); }
  void onDoAuthentication() override { names.insert("doAuthentication"); }
  void onDefaultSourceIntf() override { names.insert("defaultSourceIntf"); }
  void onServerModeEnabledDefault() override { names.insert("serverModeEnabledDefault"); }
};

// Checks that the messages of one direction are about entities of the
// sender's id space only: its own entities, and its announcements of them.
class Direction {
 public:
  Direction(std::uint32_t space, std::vector<std::string>& errors) : space_(space), errors_(&errors) {}
  void feed(std::string_view bytes) {
    in_->bytesIs(bytes);
    while (in_->nextMessage()) {
      Kiv::NboAttrLog::MsgHeader const& h = in_->header();
      std::size_t n = in_->remaining();
      std::string payload(in_->take(n, "payload"), n);
      // An announcement's id is its last eight bytes before token 3.
      std::uint32_t space = h.entityId.second;
      if (h.entityId == Kiv::EntityId{1, 0} && payload.size() >= 9)
        space = Kiv::byteOrder::loadU32(payload.data() + payload.size() - 5);
      if (space != space_)
        errors_->push_back("space " + std::to_string(space_) + " sent a message about entity (" +
                           std::to_string(h.entityId.first) + ", " + std::to_string(h.entityId.second) +
                           "), attribute " + std::to_string(h.attrId));
    }
  }

 private:
  Ptr<In> in_ = Kiv::makePtr<In>();
  std::uint32_t space_;
  std::vector<std::string>* errors_;
};

class Scenario {
 public:
  explicit Scenario(unsigned seed) : rng_(seed) {}

  void run() {
    source_ = Config::ConfigIs("c");
    status_ = Status::StatusIs("s");
    dir_ = Kiv::makePtr<Kiv::Dir>();
    bits_ = pick(2) ? kWriteNow : kScheduled;
    twoWay_ = pick(3) == 0;
    if (twoWay_) {
      own_ = Config::ConfigIs("c");
      backDir_ = Kiv::makePtr<Kiv::Dir>();
      for (int i = 0, n = pick(12); i < n; ++i) edit(*own_);
    }
    for (int i = 0, n = pick(12); i < n; ++i) edit();
    connect();
    // Phase 1: bring the mirror up, with edits, pumps and cuts.
    steps(pick(40));
    settle();
    check("after the first phase");
    // Phase 2: from a synchronised mirror, watch what its observers are
    // told against what the source changed.
    touched_ = Kiv::makePtr<Touched>();
    touched_->notifierIs(source_);
    touched_->isRegisteredNotifieeIs(true);
    replayer_->log.clear();
    steps(pick(60));
    settle();
    check("after the second phase");
    std::set<std::string> told;
    for (std::string const& entry : replayer_->log) told.insert(entry);
    for (std::string const& name : told)
      EXPECT_TRUE(touched_->names.count(name)) << "the mirror's observers were told of " << name
                                               << ", which the source did not change";
    touched_->isRegisteredNotifieeIs(false);
    touched_ = nullptr;
    link_.reset();
  }

 private:
  unsigned pick(unsigned n) { return n ? std::uniform_int_distribution<unsigned>(0, n - 1)(rng_) : 0; }

  void connect() {
    std::size_t limit = pick(4) == 0 ? 0 : 300 + pick(6000);
    link_ = std::make_unique<Link>(limit, dir_);
    forward_ = std::make_unique<Direction>(0, wrongWay_);
    back_ = std::make_unique<Direction>(1, wrongWay_);
    link_->trace = [this](std::string_view bytes) { forward_->feed(bytes); };
    if (tracing_) {
      auto in = Kiv::makePtr<In>();
      std::fprintf(stderr, "connect limit %zu\n", limit);
      link_->trace = [this, in](std::string_view bytes) {
        forward_->feed(bytes);
        in->bytesIs(bytes);
        while (in->nextMessage()) {
          std::size_t n = in->remaining();
          std::string p(in->take(n, "payload"), n);
          std::string hex;
          for (unsigned char ch : p.substr(0, 80)) hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
          std::fprintf(stderr, "  msg (%u,%u) %d %s\n", in->header().entityId.first, in->header().entityId.second,
                       in->header().attrId, hex.c_str());
        }
      };
    }
    link_->mirDemux->badMessageHookIs([this](Kiv::NboAttrLog::MsgHeader const& h, String8 const& text) {
      bad_.push_back(std::to_string(h.attrId) + ": " + text.str());
    });
    link_->mirDemux->entityMadeHookIs([this](Ptr<Kiv::Entity> const& e) {
      if (auto c = Kiv::ptrCast<Config>(e)) {
        replayer_ = Kiv::makePtr<Replayer>();
        replayer_->notifierIs(c);
        replayer_->isRegisteredNotifieeIs(true);
        replayer_->snapshot(*c);
      }
    });
    source_->kivNboAttrLogSaIs(bits_, 0, link_->srcOut, nullptr);
    status_->kivNboAttrLogSaIs(bits_, 0, link_->srcOut, nullptr);
    if (twoWay_) {
      link_->srcDemux->dirIs(backDir_);
      link_->srcDemux->badMessageHookIs([this](Kiv::NboAttrLog::MsgHeader const& h, String8 const& text) {
        bad_.push_back("back " + std::to_string(h.attrId) + ": " + text.str());
      });
      own_->kivNboAttrLogSaIs(bits_, 0, link_->mirOut, nullptr);
    }
  }

  // Moves at most n bytes from the mirror's side to the source's, as
  // Link::pump does the other way.
  void pumpBack(std::size_t n) {
    std::string_view p = link_->mirOut->pending();
    std::size_t k = std::min(n, p.size());
    back_->feed(p.substr(0, k));
    link_->srcIn->bytesIs(p.substr(0, k));
    link_->mirOut->consumed(k);
    link_->srcDemux->processInput();
    link_->mirDemux->runFlowOut();
  }

  // Both ways until nothing is left to move.
  void settle() {
    for (int i = 0; i < 1000; ++i) {
      link_->settle();
      if (!twoWay_) return;
      link_->mirDemux->runFlowOut();
      if (link_->mirOut->pending().empty() && link_->srcOut->pending().empty()) return;
      pumpBack(SIZE_MAX);
    }
    ADD_FAILURE() << "the two-way link did not settle";
  }

  // What the mirror's side wrote that it should not have: in a one-way link
  // anything, in a two-way one what the direction check found.
  std::string echoed() {
    std::string all = twoWay_ ? "" : link_->echoed();
    for (std::string const& e : wrongWay_) all += e + "\n";
    return all;
  }

  void steps(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      switch (pick(10)) {
        case 0: case 1: case 2: case 3:
          if (twoWay_ && pick(2))
            edit(*own_);
          else
            edit();
          break;
        case 4: case 5: case 6:
          if (twoWay_ && pick(2))
            pumpBack(1 + pick(pick(2) ? 64 : 4096));
          else
            link_->pump(1 + pick(pick(2) ? 64 : 4096));
          break;
        case 7: break;  // a pause
        case 8:
          if (pick(3) == 0) {
            // A cut at any byte: what arrived stays, the rest is lost.
            link_->pump(pick(2000));
            if (twoWay_) pumpBack(pick(2000));
            link_.reset();
            connect();
          }
          break;
        default:
          if (tracing_) std::fprintf(stderr, "run\n");
          link_->srcDemux->runFlowOut();
          if (twoWay_) link_->mirDemux->runFlowOut();
          break;
      }
      ASSERT_EQ(echoed(), "") << "the mirror wrote back";
    }
  }

  // Now and then a value longer than the output's limit (at most 6300
  // bytes; 0 for none): it travels only when the output holds nothing else.
  // Two lengths only, so that the keys made long recur.
  std::string longer(std::string text) {
    if (pick(8) == 0) text += std::string(pick(2) ? 700 : 7000, 'z');
    return text;
  }
  String8 host() { return String8(longer("10.0.0." + std::to_string(pick(8)))); }
  String8 intf() { return String8("Ethernet" + std::to_string(pick(5))); }
  // The names of the server-mode sets (strings; interface identifiers keep
  // their names for the life of the process, so intf() stays short).
  String8 setName() { return String8(longer("Ethernet" + std::to_string(pick(5)))); }

  void edit() { edit(*source_, true); }
  // One random change of c, or of the source's Status when withStatus.
  void edit(Config& c, bool withStatus = false) {
    unsigned what = pick(withStatus ? 14 : 13);
    if (tracing_) std::fprintf(stderr, "edit %u\n", what);
    switch (what) {
      case 0: case 1: {
        Server s(VrfAndHost(Ip::VrfName(pick(3) ? "default" : "mgmt"), host()));
        s.preferIs(pick(2));
        s.minpollIs(static_cast<std::uint8_t>(4 + pick(4)));
        s.keyIdIs(static_cast<std::uint16_t>(pick(3)));
        s.sourceIntfIs(pick(2) ? String8() : String8(longer(intf().str())));
        c.serverIs(s);
        break;
      }
      case 2: c.serverDel(VrfAndHost(Ip::VrfName(pick(3) ? "default" : "mgmt"), host())); break;
      case 3: {
        auto id = static_cast<std::uint16_t>(1 + pick(6));
        auto type = static_cast<Ntp::KeyType>(pick(2));
        String8 secret(longer(std::string(pick(30), 's')));
        if (tracing_) std::fprintf(stderr, "  key %u set (room %d)\n", id, link_ ? link_->srcOut->hasSufficientBuffer() : -1);
        c.symmetricKeyIs(SymmetricKey(id, type, secret));
        break;
      }
      case 4: {
        auto id = static_cast<std::uint16_t>(1 + pick(6));
        if (tracing_) std::fprintf(stderr, "  key %u deleted\n", id);
        c.symmetricKeyDel(id);
        break;
      }
      case 5: {
        // Now and then a text much longer than the output's room.
        std::size_t n = pick(4) == 0 ? pick(30000) : pick(40);
        std::string t(n, '\0');
        for (char& ch : t) ch = static_cast<char>('0' + pick(10));
        c.trustedKeysIs(String8(t));
        break;
      }
      case 6: c.doAuthenticationIs(pick(2)); break;
      case 7: c.defaultSourceIntfIs(VrfAndIntf(Ip::VrfName("default"), Lumbo::IntfId(intf()))); break;
      case 8: c.serverModeEnabledDefaultIs(pick(2)); break;
      case 9: c.serverModeDisabledIntfIs(setName(), pick(2)); break;
      case 10: c.serverModeDisabledIntfDel(setName()); break;
      case 11: {
        String8 n = setName();
        bool v = pick(2);
        if (tracing_) std::fprintf(stderr, "  enabled %s=%d\n", n.charPtr(), v);
        c.serverModeEnabledIntfIs(n, v);
        break;
      }
      case 12:
        if (pick(4) == 0) {
          c.serverDelAll();
        } else {
          String8 n = setName();
          if (tracing_) std::fprintf(stderr, "  enabled %s deleted\n", n.charPtr());
          c.serverModeEnabledIntfDel(n);
        }
        break;
      default: status_->restartsOnIntfChangesEnabledIs(pick(2)); break;
    }
  }

  void check(char const* when) {
    Kiv::Dir::Entry* ce = dir_->entry("Ntp::Config", "c");
    Kiv::Dir::Entry* se = dir_->entry("Ntp::Status", "s");
    ASSERT_TRUE(ce && se) << when << ": the mirror entities were not made";
    auto mirror = Kiv::ptrCast<Config>(ce->entity);
    auto mstatus = Kiv::ptrCast<Status>(se->entity);
    ASSERT_TRUE(mirror && mstatus);
    EXPECT_EQ(textOf(*mirror), textOf(*source_)) << when;
    EXPECT_EQ(textOf(*mstatus), textOf(*status_)) << when;
    EXPECT_EQ(replayer_->state, replayer_->expected(*mirror)) << when << ": replaying the notifications";
    EXPECT_EQ(bad_, std::vector<std::string>()) << when;
    EXPECT_EQ(echoed(), "") << when;
    if (twoWay_) {
      Kiv::Dir::Entry* be = backDir_->entry("Ntp::Config", "c");
      ASSERT_TRUE(be) << when << ": the source's side did not mirror the other side's Config";
      auto back = Kiv::ptrCast<Config>(be->entity);
      ASSERT_TRUE(back);
      EXPECT_EQ(textOf(*back), textOf(*own_)) << when << ": the two-way link's other direction";
    }
    auto agent = Kiv::ptrCast<Agent>(mirror->kivNboAttrLogSa(Ptr<Out const>(link_->mirOut)));
    EXPECT_TRUE(agent && agent->kivMarkedMembers() == 0) << when << ": a mark was left";
  }

  std::mt19937 rng_;
  Ptr<Config> source_;
  Ptr<Status> status_;
  Ptr<Kiv::Dir> dir_;
  Kiv_BitSet bits_;
  bool twoWay_ = false;
  Ptr<Config> own_;        // the mirror's side's own Config, in a two-way link
  Ptr<Kiv::Dir> backDir_;  // where the source's side mirrors it
  std::vector<std::string> wrongWay_;
  std::unique_ptr<Direction> forward_, back_;
  std::unique_ptr<Link> link_;
  Ptr<Replayer> replayer_;
  Ptr<Touched> touched_;
  std::vector<std::string> bad_;
  bool tracing_ = std::getenv("NTP_TRACE") != nullptr;
};

TEST(MirrorProperty, MirrorEndsEqualToItsSourceWhateverTheBuffersPausesAndCuts) {
  // NTP_SEED=N runs the one scenario of seed N.
  char const* fixed = std::getenv("NTP_SEED");
  unsigned first = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device()();
  unsigned count = fixed ? 1 : 1000;
  std::printf("seeds %u to %u (NTP_SEED=N runs one)\n", first, first + count - 1);
  for (unsigned i = 0; i < count; ++i) {
    unsigned seed = first + i;
    Scenario(seed).run();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "failing seed " << seed;
      return;
    }
  }
}

}  // namespace
