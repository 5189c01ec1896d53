// The property that the replication fuzz target checks, shared with the
// test that runs its corpus, and the streams its seeds are made from.
//
// An input is a block size (its first byte) and a stream of attribute-log
// bytes, fed in blocks of that size to a demultiplexer to which a Config "c"
// and a Status "s" are attached (under the entity ids (3, 0) and (5, 0) that
// a peer's first two agents also get, so that real streams reach them).
// After each block the messages are processed one at a time. A message that
// is counted bad must change nothing: no entity may tell its observers of a
// change (every change of an entity is told, which the replication tests
// check), and no entity may be made; any message at all may be applied
// whole. Crashes, leaks and hangs are the sanitizers' and libFuzzer's to
// find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Kiv/NboAttrLog.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "model/replication/ConfigAgent.h"
#include "model/replication/StatusAgent.h"
#include "model/text/TextForm.h"

namespace NtpFuzz {

// The whole state of a Config or a Status as text: every scalar, then every
// member of every collection in iteration order (equal for equal contents).
// Long texts appear as their length and hash, so that a failure stays
// readable.
inline std::string stateText(Ntp::Config const& c) {
  Kiv::String8 const& k = c.trustedKeys();
  std::string t = "nondestructing=" + std::to_string(c.isNondestructing());
  t += " trustedKeys=" + (k.length() <= 40 ? k.str() : std::to_string(k.length()) + "#" + std::to_string(k.hash()));
  t += " doAuthentication=" + std::to_string(c.doAuthentication());
  t += " defaultSourceIntf=" + Ntp::valueToStrep(c.defaultSourceIntf()).str();
  t += " serverModeEnabledDefault=" + std::to_string(c.serverModeEnabledDefault());
  for (auto it = c.serverIteratorConst(); !it.done(); ++it) t += "\n server " + Ntp::valueToStrep(*it).str();
  for (auto it = c.symmetricKeyIteratorConst(); !it.done(); ++it) t += "\n key " + Ntp::valueToStrep(*it).str();
  for (auto it = c.serverModeDisabledIntfIteratorConst(); !it.done(); ++it)
    t += "\n disabled " + it.key().str() + "=" + std::to_string(*it);
  for (auto it = c.serverModeEnabledIntfIteratorConst(); !it.done(); ++it)
    t += "\n enabled " + it.key().str() + "=" + std::to_string(*it);
  return t;
}

inline std::string stateText(Ntp::Status const& s) {
  return "nondestructing=" + std::to_string(s.isNondestructing()) +
         " restarts=" + std::to_string(s.restartsOnIntfChangesEnabled());
}

inline std::string stateText(Kiv::Entity const* e) {
  if (auto const* c = dynamic_cast<Ntp::Config const*>(e)) return "Config " + c->name().str() + ": " + stateText(*c);
  if (auto const* s = dynamic_cast<Ntp::Status const*>(e)) return "Status " + s->name().str() + ": " + stateText(*s);
  return "other";
}

// Counts the changes an entity tells.
template <class E>
class ChangeCount : public E::NotifieeConst {
 public:
  explicit ChangeCount(std::uint64_t& n) : n_(n) {}
  void onIsNondestructing() override { ++n_; }
  void onZeroReferences() override { ++n_; }

 protected:
  std::uint64_t& n_;
};

class ConfigChanges : public ChangeCount<Ntp::Config> {
 public:
  using ChangeCount::ChangeCount;
  void onServer(Ntp::VrfAndHost const&) override { ++n_; }
  void onSymmetricKey(unsigned short) override { ++n_; }
  void onTrustedKeys() override { ++n_; }
  void onDoAuthentication() override { ++n_; }
  void onDefaultSourceIntf() override { ++n_; }
  void onServerModeEnabledDefault() override { ++n_; }
  void onServerModeDisabledIntf(Kiv::String8) override { ++n_; }
  void onServerModeEnabledIntf(Kiv::String8) override { ++n_; }
};

class StatusChanges : public ChangeCount<Ntp::Status> {
 public:
  using ChangeCount::ChangeCount;
  void onRestartsOnIntfChangesEnabled() override { ++n_; }
};

class ReplicationTarget {
 public:
  ReplicationTarget() {
    out_->pairedInIs(in_);
    // The attached entities take the ids of space 0, which the source streams
    // address as well: the peer's changes reach them (and the peer's
    // announcements of those ids are refused).
    demux_ = Kiv::NboAttrLog::Demuxer::DemuxerIs(in_, 0);
    Kiv_BitSet bits;
    bits.bitIs(Kiv::StreamAdapter::kOutboundBit, true);
    config_->kivNboAttrLogSaIs(bits, 0, out_, nullptr);
    status_->kivNboAttrLogSaIs(bits, 0, out_, nullptr);
    watch(config_);
    watch(status_);
    demux_->entityMadeHookIs([this](Kiv::Ptr<Kiv::Entity> const& e) {
      ++made_;
      watch(e);
    });
  }

  // Empty when the property holds, else what broke it.
  std::string run(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return {};
    std::size_t block = data[0] ? data[0] : 1;
    for (std::size_t at = 1; at < size; at += block) {
      in_->bytesIs(reinterpret_cast<char const*>(data + at), std::min(block, size - at));
      for (;;) {
        std::uint64_t bad = demux_->badMessages(), changes = changes_, made = made_;
        if (demux_->processInput(1) == 0) break;
        if (demux_->badMessages() != bad && (changes_ != changes || made_ != made))
          return "a bad message changed the state:\n" + state();
      }
    }
    return {};
  }

  // The attached entities' state.
  std::string attached() const { return stateText(*config_) + "\n" + stateText(*status_); }

  ~ReplicationTarget() {
    for (auto const& w : watchers_) w->isRegisteredNotifieeIs(false);
  }

 private:
  void watch(Kiv::Ptr<Kiv::Entity> const& e) {
    Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> w;
    if (Kiv::ptrCast<Ntp::Config>(e))
      w = Kiv::makePtr<ConfigChanges>(changes_);
    else if (Kiv::ptrCast<Ntp::Status>(e))
      w = Kiv::makePtr<StatusChanges>(changes_);
    else
      return;
    w->isWeakReferenceIs(true);
    w->notifierIs(e);
    w->isRegisteredNotifieeIs(true);
    watchers_.push_back(w);
  }

  std::string state() const {
    std::string t = stateText(config_.get()) + "\n" + stateText(status_.get());
    Kiv::NboAttrLog::Demuxer const& d = *demux_;
    for (auto const& [name, entry] : d.dir()->all()) t += "\n" + stateText(entry.entity.get());
    return t;
  }

  Kiv::Ptr<Kiv::NboAttrLog::Out> out_ = Kiv::makePtr<Kiv::NboAttrLog::Out>();
  Kiv::Ptr<Kiv::NboAttrLog::In> in_ = Kiv::makePtr<Kiv::NboAttrLog::In>();
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux_;
  Kiv::Ptr<Ntp::Config> config_ = Ntp::Config::ConfigIs("c");
  Kiv::Ptr<Ntp::Status> status_ = Ntp::Status::StatusIs("s");
  std::vector<Kiv::Ptr<Kiv::PtrInterface::NotifieeConst>> watchers_;
  std::uint64_t changes_ = 0;
  std::uint64_t made_ = 0;
};

inline std::string checkReplication(std::uint8_t const* data, std::size_t size) {
  ReplicationTarget target;
  return target.run(data, size);
}

// A real stream: a source's initial transfer of a Config "c" and a Status
// "s" through an output of the given limit (0 for none), then changes,
// deletions and a long trustedKeys in pieces, all drained as they come.
// finalState, if given, receives the source's state at the end.
inline std::string sourceStream(std::size_t limit, std::string* finalState = nullptr) {
  auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>(limit);
  auto in = Kiv::makePtr<Kiv::NboAttrLog::In>();
  out->pairedInIs(in);
  auto demux = Kiv::NboAttrLog::Demuxer::DemuxerIs(in, 0);
  auto config = Ntp::Config::ConfigIs("c");
  auto status = Ntp::Status::StatusIs("s");
  for (int i = 0; i < 6; ++i) {
    Ntp::Server s(Ntp::VrfAndHost(Ip::VrfName(i % 2 ? "mgmt" : "default"), Kiv::String8("10.0.0." + std::to_string(i))));
    s.keyIdIs(static_cast<std::uint16_t>(i));
    config->serverIs(s);
  }
  config->symmetricKeyIs(Ntp::SymmetricKey(3, Ntp::sha1, "secret"));
  config->serverModeDisabledIntfIs("Ethernet1", true);
  config->serverModeEnabledIntfIs("Ethernet2", false);
  config->trustedKeysIs("1,3");
  Kiv_BitSet bits;
  bits.bitIs(Kiv::StreamAdapter::kOutboundBit, true);
  bits.bitIs(Kiv::StreamAdapter::kWriteNowBit, true);
  config->kivNboAttrLogSaIs(bits, 0, out, nullptr);
  status->kivNboAttrLogSaIs(bits, 0, out, nullptr);
  std::string bytes;
  auto drain = [&] {
    for (int i = 0; i < 1000; ++i) {
      demux->runFlowOut();
      std::string_view p = out->pending();
      if (p.empty()) break;
      bytes += p;
      out->consumed(p.size());
    }
  };
  drain();
  config->serverDel(Ntp::VrfAndHost(Ip::VrfName("default"), "10.0.0.0"));
  config->doAuthenticationIs(true);
  config->defaultSourceIntfIs(Ntp::VrfAndIntf(Ip::VrfName("mgmt"), Lumbo::IntfId(Kiv::String8("Ethernet3"))));
  status->restartsOnIntfChangesEnabledIs(false);
  config->serverModeEnabledIntfDel("Ethernet2");
  config->trustedKeysIs(Kiv::String8(std::string(1500, '7')));
  drain();
  config->symmetricKeyDelAll();
  drain();
  if (finalState) *finalState = stateText(*config) + "\n" + stateText(*status);
  return bytes;
}

}  // namespace NtpFuzz
