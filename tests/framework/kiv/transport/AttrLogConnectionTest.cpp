// Kiv::AttrLogConnection made by create() and published to: its header alone
// (with the entity's) gives complete types for everything it hands out, so
// dropping the agent that publish() returns compiles here.
#include "Kiv/AttrLogConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Kiv/Exception.h"
#include "Kiv/UnixSocket.h"
#include "model/entities/Config.h"

namespace {

using namespace std::chrono_literals;

// Only EBADF means that the number is not an open descriptor, so any other failure counts as open.
// A closed number can be reused, so call this before anything else opens a descriptor.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(AttrLogConnectionCreate, OverADescriptorOwnsItAlsoWhenItThrows) {
  Kiv::EventLoop loop;
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ::close(pipe[1]);
  // The caller gives up the descriptor even when no connection results, so the test must not close
  // pipe[0] itself.
  EXPECT_THROW(Kiv::AttrLogConnection::create(loop, pipe[0], Kiv::ConnectionSide::accepting),
               Kiv::RangeException);  // not a stream socket
  EXPECT_FALSE(isOpen(pipe[0]));

  auto [a, b] = Kiv::unixSocketPair();
  ::close(b);
  Kiv::AttrLogConnection::Options small;
  // Below the minimum of 64. The descriptor is a proper stream socket this time, so the options
  // are what make create() throw.
  small.outputLimit = 10;
  try {
    Kiv::AttrLogConnection::create(loop, a, Kiv::ConnectionSide::accepting, small);
    ADD_FAILURE() << "an output limit of 10 was taken";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "AttrLogConnection::outputLimit < 64 not allowed");
  }
  EXPECT_FALSE(isOpen(a));
  // A watch left behind would refer to a descriptor that is already closed.
  EXPECT_EQ(loop.watches(), 0u);
}

TEST(AttrLogConnectionCreate, WhatIsPublishedReachesTheMirror) {
  // Declared before both connections, so it is destroyed after them.
  Kiv::EventLoop loop;
  auto [a, b] = Kiv::unixSocketPair();
  auto source = Kiv::AttrLogConnection::create(loop, a, Kiv::ConnectionSide::accepting);
  auto mirror = Kiv::AttrLogConnection::create(loop, b, Kiv::ConnectionSide::connecting);
  Kiv::Ptr<Ntp::Config> config = Ntp::configFactory("ntp");
  config->trustedKeysIs("1,2");
  source->publish(config);
  // Looks the entity up afresh on each call and gives null until it has arrived.
  auto mirrored = [&]() -> Kiv::Entity* {
    Kiv::Dir::Entry* e = mirror->dir()->entry("Ntp::Config", "ntp");
    return e ? e->entity.get() : nullptr;
  };
  // The entity can be present before its attribute has its value, so both are awaited. The cast
  // relies on the entry having been looked up under Ntp::Config.
  ASSERT_TRUE(loop.runUntil([&] { return mirrored() && static_cast<Ntp::Config*>(mirrored())->trustedKeys() == "1,2"; },
                            10s));
  // Mirroring is one way here: the receiving side sends nothing back.
  EXPECT_EQ(mirror->bytesSent(), 0u);
  source->close();
  EXPECT_THROW(source->publish(config), Kiv::RangeException);
}

}  // namespace
