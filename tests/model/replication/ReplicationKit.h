// Helpers for the tests of the state agents: the text of an entity's whole
// state, a connection between a source and a mirror process in one address
// space, decoding what an output holds, and an observer that records what it
// is told.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Kiv/NboAttrLog.h"
#include "fuzz/ReplicationCheck.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Kiv/NboAttrLogFlowOut.h"
#include "model/entities/ConfigNotifiee.h"
#include "model/entities/StatusNotifiee.h"
#include "model/replication/ConfigAgent.h"
#include "model/replication/StatusAgent.h"
#include "model/replication/ValueWire.h"
#include "model/text/TextForm.h"
#include "framework/kiv/stream/StreamKit.h"

namespace replkit {

using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::String8;
using Kiv::NboAttrLog::Demuxer;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::Out;
using Kiv::StreamAdapter;
using Ntp::Config;
using Ntp::Server;
using Ntp::Status;
using Ntp::SymmetricKey;
using Ntp::VrfAndHost;
using Ntp::VrfAndIntf;
using streamkit::str;
using streamkit::u32;
using Agent = Ntp::Config::KivNboAttrLogSa;
using StatusAgent = Ntp::Status::KivNboAttrLogSa;

// Flag words of agents.
inline Kiv_BitSet bits(std::initializer_list<unsigned> on) {
  Kiv_BitSet b;
  for (unsigned i : on) b.bitIs(i, true);
  return b;
}
inline Kiv_BitSet const kWriteNow = bits({Kiv::StreamAdapter::kOutboundBit, Kiv::StreamAdapter::kWriteNowBit});
inline Kiv_BitSet const kScheduled = bits({Kiv::StreamAdapter::kOutboundBit});

// A server key in the default VRF.
inline Ntp::VrfAndHost host(std::string const& h) {
  return Ntp::VrfAndHost(Ip::VrfName("default"), String8(h));
}

// The whole state of an entity as text (equal for equal contents).
inline std::string textOf(Config const& c) { return NtpFuzz::stateText(c); }
inline std::string textOf(Status const& s) { return NtpFuzz::stateText(s); }

// The text of the framework exception that f raises, or "nothing raised".
inline std::string refusal(std::function<void()> const& f) {
  try {
    f();
  } catch (Kiv::Exception const& e) {
    return e.text().str();
  }
  return "nothing raised";
}

// One message as the framework's reader sees it.
struct Message {
  Kiv::NboAttrLog::MsgHeader header;
  std::string payload;
};

// Decodes bytes (a whole stream or its continuation after the format
// message: pass the input to keep) into messages.
inline std::vector<Message> decode(std::string const& bytes, Ptr<In> in = nullptr) {
  if (!in) in = Kiv::makePtr<In>();
  in->bytesIs(bytes);
  std::vector<Message> out;
  while (in->nextMessage()) {
    std::size_t n = in->remaining();
    out.push_back({in->header(), std::string(in->take(n, "payload"), n)});
  }
  EXPECT_EQ(in->buffered(), 0u) << "a message was cut";
  return out;
}

inline std::string drain(Out& out) {
  std::string bytes(out.pending());
  out.consumed(bytes.size());
  return bytes;
}

// Payload builders: the body of an attribute message and of a marker.
template <class Fn>
std::string body(Fn&& write) {
  auto out = Kiv::makePtr<Out>();
  Kiv::NboAttrLog::MsgHeader h;
  h.entityId = {3, 0};
  h.attrId = 258;
  out->nextHeaderIs(h);
  out << Kiv::Connection::Out::kivTransactBegin;
  write(out);
  out << Kiv::Connection::Out::kivTransactEnd;
  auto msgs = decode(drain(*out));
  return msgs.at(0).payload;
}
inline std::string marker(unsigned type) {
  return std::string("\x02", 1) + static_cast<char>(type) + std::string(4, '\0');
}

// Sets the process's budget of what peers may make it hold, and puts the
// one before back when it goes.
struct Budget {
  Kiv::NboAttrLog::PeerLimits saved = Kiv::globalNboAttrLogDemuxerManager().budget();
  explicit Budget(Kiv::NboAttrLog::PeerLimits const& b) { Kiv::globalNboAttrLogDemuxerManager().budgetIs(b); }
  ~Budget() { Kiv::globalNboAttrLogDemuxerManager().budgetIs(saved); }
};

// A connection: the source side's output and input with its demultiplexer,
// the mirror side's likewise. Bytes move only when the test pumps them.
struct Link {
  Ptr<Out> srcOut;
  Ptr<In> srcIn;
  Ptr<Demuxer> srcDemux;
  Ptr<Out> mirOut;
  Ptr<In> mirIn;
  Ptr<Demuxer> mirDemux;

  explicit Link(std::size_t limit = 0, Ptr<Kiv::Dir> dir = nullptr) {
    srcOut = Kiv::makePtr<Out>(limit);
    srcIn = Kiv::makePtr<In>();
    srcOut->pairedInIs(srcIn);
    srcDemux = Demuxer::DemuxerIs(srcIn, 0);
    mirOut = Kiv::makePtr<Out>();
    mirIn = Kiv::makePtr<In>();
    mirOut->pairedInIs(mirIn);
    mirDemux = Demuxer::DemuxerIs(mirIn, 1);
    if (dir) mirDemux->dirIs(dir);
  }

  // Moves at most n bytes from the source to the mirror and lets both sides
  // react; returns how many moved.
  std::size_t pump(std::size_t n = SIZE_MAX) {
    std::string_view p = srcOut->pending();
    std::size_t k = std::min(n, p.size());
    if (trace) trace(p.substr(0, k));
    mirIn->bytesIs(p.substr(0, k));
    srcOut->consumed(k);
    mirDemux->processInput();
    srcDemux->runFlowOut();
    return k;
  }
  // Pumps until nothing is left to move.
  void settle() {
    for (int i = 0; i < 100000; ++i) {
      srcDemux->runFlowOut();
      if (srcOut->pending().empty()) return;
      pump();
    }
    ADD_FAILURE() << "the link did not settle";
  }
  // Sees every byte that moves, for debugging a failing scenario.
  std::function<void(std::string_view)> trace;

  // What the mirror side wrote back (must stay empty: no echo).
  std::string echoed() { return std::string(mirOut->pending()); }
};

// An observer of a Config that applies every change it is told of to a
// replica held as plain maps: replaying the notifications. It also counts
// them per attribute and key.
class Replayer : public Config::NotifieeConst {
 public:
  std::map<std::string, std::string> state;  // "server <key>" -> value text
  std::vector<std::string> log;

  void snapshot(Config const& c) {
    state.clear();
    for (auto it = c.serverIteratorConst(); !it.done(); ++it) server(c, it.key());
    for (auto it = c.symmetricKeyIteratorConst(); !it.done(); ++it) key(c, it.key());
    for (auto it = c.serverModeDisabledIntfIteratorConst(); !it.done(); ++it) intf(c, "disabled", it.key());
    for (auto it = c.serverModeEnabledIntfIteratorConst(); !it.done(); ++it) intf(c, "enabled", it.key());
    scalars(c);
  }
  void onServer(Ntp::VrfAndHost const& k) override {
    log.push_back("server " + Ntp::valueToStrep(k).str());
    server(*notifier(), k);
  }
  void onSymmetricKey(unsigned short k) override {
    log.push_back("key " + std::to_string(k));
    key(*notifier(), k);
  }
  void onServerModeDisabledIntf(String8 n) override {
    log.push_back("disabled " + n.str());
    intf(*notifier(), "disabled", n);
  }
  void onServerModeEnabledIntf(String8 n) override {
    log.push_back("enabled " + n.str());
    intf(*notifier(), "enabled", n);
  }
  void onTrustedKeys() override { scalar("trustedKeys"); }
  void onDoAuthentication() override { scalar("doAuthentication"); }
  void onDefaultSourceIntf() override { scalar("defaultSourceIntf"); }
  void onServerModeEnabledDefault() override { scalar("serverModeEnabledDefault"); }
  void onIsNondestructing() override { scalar("isNondestructing"); }

  // The replica as the same text as textOf would give, for comparison.
  std::map<std::string, std::string> expected(Config const& c) {
    Replayer fresh;
    fresh.snapshot(c);
    return fresh.state;
  }

 private:
  void scalar(std::string const& name) {
    log.push_back(name);
    scalars(*notifier());
  }
  void scalars(Config const& c) {
    state["~trustedKeys"] = c.trustedKeys().str();
    state["~doAuthentication"] = std::to_string(c.doAuthentication());
    state["~defaultSourceIntf"] = Ntp::valueToStrep(c.defaultSourceIntf()).str();
    state["~serverModeEnabledDefault"] = std::to_string(c.serverModeEnabledDefault());
    state["~isNondestructing"] = std::to_string(c.isNondestructing());
  }
  void server(Config const& c, Ntp::VrfAndHost const& k) {
    std::string name = "server " + Ntp::valueToStrep(k).str();
    auto it = c.serverIteratorConst(k);
    if (!it.done() && it.key() == k)
      state[name] = Ntp::valueToStrep(*it).str();
    else
      state.erase(name);
  }
  void key(Config const& c, std::uint16_t k) {
    std::string name = "key " + std::to_string(k);
    auto it = c.symmetricKeyIteratorConst(k);
    if (!it.done() && it.key() == k)
      state[name] = Ntp::valueToStrep(*it).str();
    else
      state.erase(name);
  }
  void intf(Config const& c, std::string const& set, String8 const& n) {
    std::string name = set + " " + n.str();
    bool present = false, value = false;
    if (set == "disabled") {
      auto it = c.serverModeDisabledIntfIteratorConst(n);
      present = !it.done() && it.key() == n;
      if (present) value = *it;
    } else {
      auto it = c.serverModeEnabledIntfIteratorConst(n);
      present = !it.done() && it.key() == n;
      if (present) value = *it;
    }
    if (present)
      state[name] = std::to_string(value);
    else
      state.erase(name);
  }
};

}  // namespace replkit
