// Kiv::strepToValue<Ntp::VrfAndHost>: see fuzz/FuzzHarness.h.
#include "fuzz/FuzzHarness.h"
#include "model/values/VrfAndHost.h"

NTP_FUZZ_TARGET(Ntp::VrfAndHost)
