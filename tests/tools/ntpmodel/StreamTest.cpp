// The line that serve and watch print for a value their connection did not
// send to its peer, naming the entity and the attribute through the type
// registry.
#include <gtest/gtest.h>

#include "tools/ntpmodel/Stream.h"

namespace {

TEST(Stream, AValueNotSentIsNamedByEntityAndAttribute) {
  ntpmodel::Served served = ntpmodel::newServed();
  Kiv::NboAttrLog::Demuxer::Unsent u;
  u.entityId = {3, 0};
  u.entity = served.config.get();
  u.attrId = 258;
  u.text = Kiv::String8("attribute-log string of 1048676 bytes exceeds the limit of 1048512 bytes");
  EXPECT_EQ(ntpmodel::unsentText(u),
            "not sent to the peer: ntp server: attribute-log string of 1048676 bytes exceeds the limit of 1048512 bytes");
  u.entity = served.status.get();
  u.attrId = 258;
  u.text = Kiv::String8("attribute restartsOnIntfChangesEnabled is read-only on this stream");
  EXPECT_EQ(ntpmodel::unsentText(u), "not sent to the peer: ntp-status restartsOnIntfChangesEnabled: attribute "
                                     "restartsOnIntfChangesEnabled is read-only on this stream");
  u.entity = nullptr;  // the entity is gone
  EXPECT_EQ(ntpmodel::unsentText(u), "not sent to the peer: ? 258: attribute restartsOnIntfChangesEnabled is "
                                     "read-only on this stream");
}

}  // namespace
