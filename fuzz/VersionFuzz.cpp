// Kiv::strepToValue<Ntp::Version>: see fuzz/FuzzHarness.h.
#include "fuzz/FuzzHarness.h"
#include "model/values/Version.h"

NTP_FUZZ_TARGET(Ntp::Version)
