/*
 * Checks the Server value: its defaults, that no field is left out of equality or of operator!,
 * and the range check of the two poll setters. A Server is built from its VrfAndHost key, and the
 * other fields are then filled through setters.
 */
#include "model/values/Server.h"

#include <gtest/gtest.h>

#include <functional>

#include "Kiv/Exception.h"

namespace {

using Ntp::Server;
using Ntp::VrfAndHost;

TEST(Server, DefaultsAndKeyedConstruction) {
  Server d;
  EXPECT_EQ(d.vrfAndHost(), VrfAndHost());
  EXPECT_FALSE(d.prefer());
  EXPECT_EQ(d.version(), Ntp::Version(0));
  EXPECT_TRUE(d.sourceIntf().empty());
  EXPECT_FALSE(d.burst());
  EXPECT_FALSE(d.iburst());
  EXPECT_EQ(d.minpoll(), 0);
  EXPECT_EQ(d.maxpoll(), 0);
  EXPECT_EQ(d.keyId(), 0);
  EXPECT_TRUE(!d);

  // A keyed server differs from the default only in its key, and that is
  // enough to make it non-empty.
  VrfAndHost key("mgmt", "10.0.0.1");
  Server k(key);
  EXPECT_EQ(k.vrfAndHost(), key);
  EXPECT_NE(k, d);
  EXPECT_FALSE(!k);
  EXPECT_EQ(Server(VrfAndHost()), d);
}

// Each change touches one field. The first replaces the whole Server, as the key is given at
// construction.
TEST(Server, EqualityLooksAtEveryField) {
  Server const base(VrfAndHost("default", "ntp.example.com"));
  std::function<void(Server&)> const changes[] = {
      [](Server& s) { s = Server(VrfAndHost("default", "other")); },
      [](Server& s) { s.preferIs(true); },
      [](Server& s) { s.versionIs(Ntp::Version(4)); },
      [](Server& s) { s.sourceIntfIs("Loopback0"); },
      [](Server& s) { s.burstIs(true); },
      [](Server& s) { s.iburstIs(true); },
      [](Server& s) { s.minpollIs(6); },
      [](Server& s) { s.maxpollIs(10); },
      [](Server& s) { s.keyIdIs(65535); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // A fresh copy for each change, so that a difference made by an earlier one cannot hide a
    // field that equality ignores.
    Server s = base;
    changes[i](s);
    EXPECT_NE(s, base) << "field " << i;
    EXPECT_FALSE(s == base) << "field " << i;
    // The same change on a default Server must make it non-empty, which shows that operator! looks
    // at the field too.
    Server d;
    changes[i](d);
    EXPECT_FALSE(!d) << "field " << i;
  }
}

TEST(Server, PollSettersCheckBeforeStoring) {
  struct Poll {
    char const* name;
    // The setter takes unsigned, so 264 reaches the check whole although the getter returns 8
    // bits.
    void (Server::*set)(unsigned);
    std::uint8_t (Server::*get)() const noexcept;
    char const* message;
  };
  Poll const polls[] = {
      {"minpoll", &Server::minpollIs, &Server::minpoll, "Server::minpoll > 17 not allowed"},
      {"maxpoll", &Server::maxpollIs, &Server::maxpoll, "Server::maxpoll > 17 not allowed"},
  };
  for (Poll const& p : polls) {
    SCOPED_TRACE(p.name);
    // The 17 stored first stays in place through all the rejections below.
    Server s;
    (s.*p.set)(17);
    EXPECT_EQ((s.*p.get)(), 17);
    // 264 and 273 would narrow to 8 and 17; they must be rejected, not
    // stored narrowed.
    for (unsigned bad : {18u, 255u, 264u, 273u}) {
      try {
        (s.*p.set)(bad);
        ADD_FAILURE() << bad << " accepted";
      } catch (Kiv::RangeException const& e) {
        EXPECT_STREQ(e.what(), p.message);
      }
      // This would show 264 stored as 8, but not 273, which narrows to 17 itself (273 - 256); for
      // that one only the exception tells.
      EXPECT_EQ((s.*p.get)(), 17) << "rejected " << bad << " changed the field";
    }
  }
}

// Each setter checks its own value alone, so the two can be set in either order.
TEST(Server, MinpollAboveMaxpollIsValid) {
  Server s;
  s.minpollIs(10);
  s.maxpollIs(4);
  EXPECT_EQ(s.minpoll(), 10);
  EXPECT_EQ(s.maxpoll(), 4);
}

}  // namespace
