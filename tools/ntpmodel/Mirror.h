// The mirror side that watch and demo share: an attribute-log stream over
// a connection whose announced entities are observed as they are made, each
// change printed through a ChangePrinter (Stream.h) to standard output as it
// comes (Pipe.h).
//
// Ownership: a plain object on the program's loop, which must outlive it;
// it holds the connection and the printers with the interfaces they watch.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ChangeLines.h"
#include "Kiv/AttrLogConnection.h"
#include "Kiv/EventLoop.h"
#include "Stream.h"

namespace ntpmodel {

class Mirror {
 public:
  // prefix goes before each printed change; json prints each change as
  // its JSON object instead (Stream.h).
  Mirror(Kiv::EventLoop& loop, Kiv::Ptr<Kiv::FdConnection> const& connection, bool showSecrets, std::string prefix,
         bool json = false);
  ~Mirror();

  // Runs the loop until the connection closes, a stop signal arrives or the
  // output is closed, or, with a deadline, until it passes before the
  // mirror was first in step.
  void runUntilClosed(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Whether the mirror holds a whole state of its source: it came into step
  // (Kiv::AttrLogConnection::inStep, the source's in-step message after its
  // transfer) and has not left it since, as the loop last saw it; so it
  // stays true when the connection closes in step, and is false when the
  // source went away in the middle of a transfer. everInStep(): it came
  // into step at least once.
  bool inStep() const noexcept { return inStep_; }
  bool everInStep() const noexcept { return everInStep_; }
  bool closed() const noexcept { return !link_->isOpen(); }
  // Why the connection closed; empty while open.
  std::string closeReason() const { return link_->closeReason().str(); }
  // The state of the mirrored entities (the Config, then the Status; an
  // entity not received gives no line), in ChangeLines.h's form.
  std::string state(bool showSecrets) const;
  // The same as an array of JSON states (JsonValue.h), in the same order.
  Json stateJson(bool showSecrets) const;
  Kiv::Ptr<Kiv::AttrLogConnection> const& link() const noexcept { return link_; }

 private:
  static Kiv::AttrLogConnection::Options options(Mirror& self);
  // Interfaces over the mirrored entities, the Config then the Status.
  std::vector<Kiv::Ptr<Kiv::GenericIf>> mirrored() const;

  Kiv::EventLoop& loop_;
  Kiv::Ptr<Kiv::AttrLogConnection> link_;
  std::vector<Kiv::Ptr<ChangePrinter>> printers_;
  bool inStep_ = false;
  bool everInStep_ = false;
};

}  // namespace ntpmodel
