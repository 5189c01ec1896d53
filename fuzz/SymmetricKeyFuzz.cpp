// Kiv::strepToValue<Ntp::SymmetricKey>: see fuzz/FuzzHarness.h.
#include "fuzz/FuzzHarness.h"
#include "model/values/SymmetricKey.h"

NTP_FUZZ_TARGET(Ntp::SymmetricKey)
