// Kiv::strepToValue<Ntp::KeyType>: see fuzz/FuzzHarness.h.
#include "fuzz/FuzzHarness.h"
#include "model/values/KeyType.h"

NTP_FUZZ_TARGET(Ntp::KeyType)
