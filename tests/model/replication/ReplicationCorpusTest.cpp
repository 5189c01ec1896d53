// The seeds of the replication fuzz target, run as an ordinary test: each
// holds the property of fuzz/ReplicationCheck.h; and the seeds that are real
// streams bring the attached entities to the source's state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/ReplicationCheck.h"

namespace {

std::filesystem::path corpus() {
  std::string path = __FILE__;
  return path.substr(0, path.rfind("tests/model/replication/")) + "fuzz/corpus/Replication";
}

TEST(ReplicationCorpus, EverySeedHoldsTheProperty) {
  std::size_t seeds = 0;
  for (auto const& entry : std::filesystem::directory_iterator(corpus())) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    std::string data = bytes.str();
    EXPECT_EQ(NtpFuzz::checkReplication(reinterpret_cast<std::uint8_t const*>(data.data()), data.size()), "")
        << entry.path();
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
}

TEST(ReplicationCorpus, TheRealStreamsAreWhatASourceWritesTodayAndMirrorIt) {
  // The committed whole seeds were made from these streams; if the agents
  // write differently, the seeds must be made again (fuzz/MakeSeeds.cpp).
  for (auto [name, limit] : {std::pair{"whole", 0}, std::pair{"pieces", 300}}) {
    std::ifstream file(corpus() / name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    std::string seed = bytes.str(), source;
    EXPECT_EQ(seed.substr(1), NtpFuzz::sourceStream(static_cast<std::size_t>(limit), &source)) << name;
    NtpFuzz::ReplicationTarget target;
    EXPECT_EQ(target.run(reinterpret_cast<std::uint8_t const*>(seed.data()), seed.size()), "");
    EXPECT_EQ(target.attached(), source) << name;
  }
}

}  // namespace
