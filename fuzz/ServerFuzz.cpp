// Kiv::strepToValue<Ntp::Server>: see fuzz/FuzzHarness.h.
#include "fuzz/FuzzHarness.h"
#include "model/values/Server.h"

NTP_FUZZ_TARGET(Ntp::Server)
