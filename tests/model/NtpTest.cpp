// A program that includes model/Ntp.h alone has the whole model: entities
// with their collections, observers, text forms and the type registry.
#include "model/Ntp.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// One callback serves insertion and removal and gets only the key, so it asks the collection which
// happened. This works because a removal is told after the member has gone.
struct ServerLog : Ntp::Config::NotifieeConst {
  std::ostringstream text;
  void onServer(Ntp::VrfAndHost const& key) override {
    text << notifier()->name() << " " << key.ipOrHost() << (notifier()->serverContains(key) ? " set;" : " removed;");
  }
};

TEST(NtpHeader, OneIncludeGivesTheModel) {
  Kiv::Ptr<Ntp::Config> config = Ntp::configFactory("ntp");
  auto watch = Kiv::observe(config, Kiv::makePtr<ServerLog>());
  config->serverIs(Ntp::Server(Ntp::VrfAndHost("default", "192.0.2.1")));
  config->serverDel(Ntp::VrfAndHost("default", "192.0.2.1"));
  EXPECT_EQ(watch->text.str(), "ntp 192.0.2.1 set;ntp 192.0.2.1 removed;");

  config->serverIs(Ntp::Server(Ntp::VrfAndHost("mgmt", "ntp.example.net")));
  std::ostringstream printed;
  // The first server was deleted above, so the loop prints one member and the result can equal a
  // single server's text form.
  for (auto const& [key, server] : config->serverIteratorConst()) printed << server;
  EXPECT_EQ(printed.str(), Ntp::valueToStrep(config->server(Ntp::VrfAndHost("mgmt", "ntp.example.net"))).str());
  EXPECT_TRUE(config->serverFind(Ntp::VrfAndHost("mgmt", "ntp.example.net")));

  EXPECT_NE(Kiv::KivType::typeNode("Ntp::Config"), nullptr);
  Kiv::Ptr<Ntp::Status> status = Ntp::statusFactory("ntp-status");
  // Nothing has set the flag, so this checks that a new Status starts with it true.
  EXPECT_TRUE(status->restartsOnIntfChangesEnabled());
}

}  // namespace
