// Kiv::strepToValue<Kiv::Ptr<Ntp::Status>>: see fuzz/FuzzHarness.h; the
// references resolve among fuzz/LiveEntities.h.
#include "fuzz/FuzzHarness.h"
#include "fuzz/LiveEntities.h"

NTP_FUZZ_LIVE_ENTITIES
NTP_FUZZ_TARGET(Kiv::Ptr<Ntp::Status>)
