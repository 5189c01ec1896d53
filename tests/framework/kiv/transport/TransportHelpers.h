// Helpers of the transport tests: a private directory for socket files and a
// recorder of what a connection delivers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Kiv/FdConnection.h"
#include "Kiv/Ptr.h"
#include "Kiv/UnixSocket.h"

namespace transport_test {

using namespace std::chrono_literals;

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/kiv-transport-XXXXXX";
    EXPECT_NE(::mkdtemp(name), nullptr);
    path_ = name;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string path(std::string const& file) const { return path_ + "/" + file; }

 private:
  std::string path_;
};

// Everything a connection delivered, and why it closed. The handlers hold
// the recorder by plain pointer: it must outlive the connection's handlers.
struct Recorder {
  std::string input;
  std::vector<std::string> closes;
  int drains = 0;

  void attach(Kiv::FdConnection& c) {
    c.inputHandlerIs([this](std::string_view b) { input.append(b); });
    c.closeHandlerIs([this](Kiv::String8 const& r) { closes.push_back(r.str()); });
    c.drainHandlerIs([this] { ++drains; });
  }
};

// Two connected connections in one loop.
struct Pair {
  Kiv::Ptr<Kiv::FdConnection> a;
  Kiv::Ptr<Kiv::FdConnection> b;
};

inline Pair connectedPair(Kiv::EventLoop& loop) {
  std::array<int, 2> fds = Kiv::unixSocketPair();
  return Pair{Kiv::makePtr<Kiv::FdConnection>(loop, fds[0]), Kiv::makePtr<Kiv::FdConnection>(loop, fds[1])};
}

// A loop and a connected pair whose ends are recorded.
struct RecordedPair {
  Kiv::EventLoop loop;
  Pair pair = connectedPair(loop);
  Recorder ra, rb;
  RecordedPair() {
    ra.attach(*pair.a);
    rb.attach(*pair.b);
  }
};

}  // namespace transport_test
