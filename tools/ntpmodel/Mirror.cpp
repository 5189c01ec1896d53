#include "Mirror.h"

#include <chrono>
#include <utility>

#include "Kiv/AttrLogClient.h"
#include "Kiv/Dir.h"
#include "Pipe.h"

namespace ntpmodel {

using namespace std::chrono_literals;

Mirror::Mirror(Kiv::EventLoop& loop, Kiv::Ptr<Kiv::FdConnection> const& connection, bool showSecrets,
               std::string prefix, bool json)
    : loop_(loop), link_(Kiv::AttrLogConnection::AttrLogConnectionIs(loop, connection, options(*this))) {
  link_->demuxer()->entityMadeHookIs([this, showSecrets, prefix, json](Kiv::Ptr<Kiv::Entity> const& e) {
    auto printer = Kiv::makePtr<ChangePrinter>(
        showSecrets, [prefix](std::string const& change) { writeAll(1, prefix + change + "\n"); },
        json);
    printer->notifierIs(entityInterface(*e, true));
    printer->isRegisteredNotifieeIs(true);
    printers_.push_back(printer);
  });
}

// The connection's options: the in-step handler marks the mirror in step,
// the loop's rounds mark it out of step when the connection says so while
// open (once closed, the connection is never in step, but what the mirror
// holds is what it held at the close).
Kiv::AttrLogConnection::Options Mirror::options(Mirror& self) {
  Kiv::AttrLogConnection::Options o;
  o.inStepHandler = [&self](Kiv::AttrLogConnection&) { self.inStep_ = self.everInStep_ = true; };
  return o;
}

Mirror::~Mirror() {
  for (auto const& p : printers_) p->isRegisteredNotifieeIs(false);
  link_->close();
}

void Mirror::runUntilClosed(std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (link_->isOpen() && !stopRequested() && !outputClosed()) {
    if (deadline && !everInStep_ && std::chrono::steady_clock::now() >= *deadline) return;
    loop_.runOnce(100ms);
    if (link_->isOpen()) inStep_ = link_->inStep();
  }
}

std::vector<Kiv::Ptr<Kiv::GenericIf>> Mirror::mirrored() const {
  std::vector<Kiv::Ptr<Kiv::GenericIf>> out;
  for (auto [type, name] : {std::pair{kConfigType, kConfigName}, std::pair{kStatusType, kStatusName}})
    if (Kiv::Dir::Entry* entry = link_->dir()->entry(type, name))
      if (entry->entity) out.push_back(entityInterface(*entry->entity, true));
  return out;
}

Json Mirror::stateJson(bool showSecrets) const {
  Json states = Json::array();
  for (auto const& e : mirrored()) states.push(ntpmodel::stateJson(*e, showSecrets));
  return states;
}

std::string Mirror::state(bool showSecrets) const {
  std::string out;
  for (auto const& e : mirrored()) out += stateText(*e, showSecrets);
  return out;
}

}  // namespace ntpmodel
