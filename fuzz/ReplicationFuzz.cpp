// The replication demultiplexer with an attached Config and Status, fed
// arbitrary streams: no crash, leak or hang, and every message applies whole
// or changes nothing (fuzz/ReplicationCheck.h). Its corpus also runs as an
// ordinary test (tests/model/replication/ReplicationCorpusTest.cpp).
#include <cstdio>
#include <cstdlib>

#include "fuzz/ReplicationCheck.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string failure = NtpFuzz::checkReplication(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
