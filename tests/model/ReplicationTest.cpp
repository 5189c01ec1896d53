// A program that includes model/Replication.h alone can replicate the model:
// here a Config and a Status published on a Unix-domain socket and mirrored
// by the reconnecting client, with the agents' counted pointers dropped
// where the program gets them (which needs the agent types complete).
#include "model/Replication.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ReplicationHeader, OneIncludeGivesEverythingMirroringNeeds) {
  char dir[] = "/tmp/ntp-replication-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string const path = std::string(dir) + "/ntp.sock";

  Kiv::Ptr<Ntp::Config> config = Ntp::configFactory("ntp");
  Kiv::Ptr<Ntp::Status> status = Ntp::statusFactory("ntp-status");
  config->serverIs(Ntp::Server(Ntp::VrfAndHost("default", "192.0.2.1")));
  config->symmetricKeyIs(Ntp::SymmetricKey(3, Ntp::KeyType::sha1, "secret"));
  status->restartsOnIntfChangesEnabledIs(false);
  {
    Kiv::EventLoop loop;
    std::vector<Kiv::Ptr<Kiv::AttrLogConnection>> served;
    Kiv::UnixSocketServer server(loop, path, [&](Kiv::Ptr<Kiv::FdConnection> const& c) {
      served.push_back(Kiv::AttrLogConnection::create(loop, c));
      served.back()->publish(config);
      served.back()->publish(status);
    });
    Kiv::AttrLogClient client(loop, path, Kiv::AttrLogClient::Options{});
    auto mirrored = [&]() -> Kiv::Ptr<Ntp::Config> {
      Kiv::Dir::Entry* e = client.dir()->entry("Ntp::Config", "ntp");
      return e ? Kiv::ptrCast<Ntp::Config>(e->entity) : nullptr;
    };
    ASSERT_TRUE(loop.runUntil([&] { return mirrored() && mirrored()->symmetricKeyContains(3); }, 10s));
    EXPECT_TRUE(mirrored()->serverContains(Ntp::VrfAndHost("default", "192.0.2.1")));
    ASSERT_TRUE(loop.runUntil([&] { return client.dir()->entry("Ntp::Status", "ntp-status") != nullptr; }, 10s));
    auto mirroredStatus = Kiv::ptrCast<Ntp::Status>(client.dir()->entry("Ntp::Status", "ntp-status")->entity);
    ASSERT_TRUE(loop.runUntil([&] { return !mirroredStatus->restartsOnIntfChangesEnabled(); }, 10s));
    ASSERT_NE(client.connection(), nullptr);
    EXPECT_EQ(client.connection()->bytesSent(), 0u) << "nothing is echoed back";
    for (auto const& c : served) c->close();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
