// Test observers that write every callback they get into a shared log, as
// "NAME.callback" or "NAME.callback(key)".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Kiv/NboAttrLogSa.h"
#include "model/entities/ConfigNotifiee.h"
#include "model/entities/StatusNotifiee.h"

namespace Ntp::testing {

using Log = std::vector<std::string>;

class ConfigRecorder : public Config::NotifieeConst {
 public:
  ConfigRecorder(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

  // Runs inside the named callback, before it returns (to throw, or to
  // change the entity or other observers from within a callback).
  std::function<void(std::string const& callback)> during;
  // Runs in onNotificationException.
  std::function<void(Kiv::AttributeId)> onException;

  void onIsNondestructing() override { record("onIsNondestructing"); }
  void onZeroReferences() override { record("onZeroReferences"); }
  void onServer(VrfAndHost const& key) override { record("onServer(" + key.ipOrHost().str() + ")"); }
  void onSymmetricKey(unsigned short id) override { record("onSymmetricKey(" + std::to_string(id) + ")"); }
  void onTrustedKeys() override { record("onTrustedKeys"); }
  void onDoAuthentication() override { record("onDoAuthentication"); }
  void onDefaultSourceIntf() override { record("onDefaultSourceIntf"); }
  void onServerModeEnabledDefault() override { record("onServerModeEnabledDefault"); }
  void onServerModeDisabledIntf(Kiv::String8 n) override { record("onServerModeDisabledIntf(" + n.str() + ")"); }
  void onServerModeEnabledIntf(Kiv::String8 n) override { record("onServerModeEnabledIntf(" + n.str() + ")"); }
  void onNotificationException(Kiv::AttributeId id) override {
    log_.push_back(name_ + ".onNotificationException(" + std::to_string(id) + ")");
    if (onException) onException(id);
  }

 private:
  void record(std::string const& callback) {
    log_.push_back(name_ + "." + callback);
    if (during) during(callback);
  }
  std::string name_;
  Log& log_;
};

// A state agent stand-in, and a recorder whose reactor it is: the entity must
// put such an observer at the head of its list.
class FakeAgent : public Kiv::Entity::KivNboAttrLogSa {
 public:
  FakeAgent() : Kiv::Entity::KivNboAttrLogSa(Kiv_BitSet(), 0, nullptr, nullptr) {}
};

class AgentRecorder : public ConfigRecorder {
 public:
  using ConfigRecorder::ConfigRecorder;
  Kiv::PtrInterface const* kivReactor() const override { return agent_.get(); }

 private:
  Kiv::Ptr<FakeAgent> agent_ = Kiv::makePtr<FakeAgent>();
};

class StatusRecorder : public Status::NotifieeConst {
 public:
  StatusRecorder(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  std::function<void()> during;

  void onRestartsOnIntfChangesEnabled() override {
    log_.push_back(name_ + ".onRestartsOnIntfChangesEnabled");
    if (during) during();
  }
  void onIsNondestructing() override { log_.push_back(name_ + ".onIsNondestructing"); }
  void onZeroReferences() override { log_.push_back(name_ + ".onZeroReferences"); }
  void onNotificationException(Kiv::AttributeId id) override {
    log_.push_back(name_ + ".onNotificationException(" + std::to_string(id) + ")");
  }

 private:
  std::string name_;
  Log& log_;
};

// Makes an observer and registers it on entity.
template <class R, class E>
Kiv::Ptr<R> observe(Kiv::Ptr<E> const& entity, std::string name, Log& log) {
  auto r = Kiv::makePtr<R>(std::move(name), log);
  r->notifierIs(entity);
  r->isRegisteredNotifieeIs(true);
  return r;
}

}  // namespace Ntp::testing
