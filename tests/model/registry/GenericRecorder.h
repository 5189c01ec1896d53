// A generic observer that writes what it is told into a log, as "ID" for
// onAttribute(id) and "ID(KEY)" for onAttribute(id, key), KEY being the key
// interface's text form.
#pragma once

#include <string>
#include <vector>

#include "Kiv/GenericIfEntity.h"

namespace Ntp::testing {

class GenericRecorder : public Kiv::GenericIfEntity::NotifieeConst {
 public:
  explicit GenericRecorder(std::vector<std::string>& log) : log_(log) {}

  void onAttribute(Kiv::AttributeId id) override { log_.push_back(std::to_string(id)); }
  void onAttribute(Kiv::AttributeId id, Kiv::Ptr<Kiv::GenericIf> const& key) override {
    log_.push_back(std::to_string(id) + "(" + key->strRep().str() + (key->readOnly() ? "" : " writable") + ")");
  }

 private:
  std::vector<std::string>& log_;
};

// Registers a recorder on the interface g.
inline Kiv::Ptr<GenericRecorder> observeGeneric(Kiv::Ptr<Kiv::GenericIf> const& g, std::vector<std::string>& log) {
  auto r = Kiv::makePtr<GenericRecorder>(log);
  r->notifierIs(g);
  r->isRegisteredNotifieeIs(true);
  return r;
}

}  // namespace Ntp::testing
