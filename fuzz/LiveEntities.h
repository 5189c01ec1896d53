// The entities that the entity-reference fuzz targets and their seeds can
// name: a Config and a Status with the same name (so that a reference to one
// read as the other exercises the conversion error), two Configs sharing a
// name (an ambiguous reference) and one with an awkward name. They are made
// once and live until the process ends.
#pragma once

#include "Kiv/Ptr.h"
#include "model/entities/Config.h"
#include "model/entities/Status.h"

namespace NtpFuzz {

struct LiveEntities {
  Kiv::Ptr<Ntp::Config> config = Ntp::Config::ConfigIs("ntp");
  Kiv::Ptr<Ntp::Status> status = Ntp::Status::StatusIs("ntp");
  Kiv::Ptr<Ntp::Config> twin1 = Ntp::Config::ConfigIs("twin");
  Kiv::Ptr<Ntp::Config> twin2 = Ntp::Config::ConfigIs("twin");
  Kiv::Ptr<Ntp::Config> odd = Ntp::Config::ConfigIs(Kiv::String8(std::string_view("it's\\\0\xff", 7)));
  Kiv::Ptr<Ntp::Status> oddStatus = Ntp::Status::StatusIs("status 'b'");
};

inline LiveEntities const& liveEntities() {
  static LiveEntities const entities;
  return entities;
}

}  // namespace NtpFuzz

// libFuzzer calls this once before the first input.
#define NTP_FUZZ_LIVE_ENTITIES                                    \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {           \
    NtpFuzz::liveEntities();                                      \
    return 0;                                                     \
  }
