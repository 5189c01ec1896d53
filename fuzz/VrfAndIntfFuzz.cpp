// Kiv::strepToValue<Ntp::VrfAndIntf>: see fuzz/FuzzHarness.h.
#include "fuzz/FuzzHarness.h"
#include "model/values/VrfAndIntf.h"

NTP_FUZZ_TARGET(Ntp::VrfAndIntf)
