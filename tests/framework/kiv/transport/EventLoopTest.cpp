// Kiv::EventLoop: watches, timers, the order of handlers and what they may
// change during a round.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Kiv/EventLoop.h"
#include "Kiv/Exception.h"

namespace {

using namespace std::chrono_literals;
using Kiv::EventLoop;

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

TEST(EventLoopTest, NothingToWaitForReturnsAtOnce) {
  EventLoop loop;
  EXPECT_FALSE(loop.runOnce());
  loop.run();  // returns: nothing could ever happen
  Pipe p;
  EventLoop::WatchId id = loop.watchIs(p.r, 0, [](unsigned) { FAIL() << "a watch without events is not polled"; });
  EXPECT_FALSE(loop.runOnce());
  EXPECT_EQ(loop.watches(), 1u);
  loop.watchDel(id);
  loop.watchDel(id);  // unknown ids are ignored
  loop.watchEventsIs(id, EventLoop::kReadable);
  EXPECT_EQ(loop.watches(), 0u);
}

TEST(EventLoopTest, TimersRunByDeadlineThenInOrderSet) {
  EventLoop loop;
  std::vector<std::string> ran;
  // Taken before the late timer is set, so that its deadline lies at least
  // 30 ms after this point however slowly the lines below run.
  auto start = std::chrono::steady_clock::now();
  loop.timerIs(30ms, [&] { ran.push_back("late"); });
  loop.timerIs(0ms, [&] { ran.push_back("first"); });
  loop.timerIs(0ms, [&] { ran.push_back("second"); });
  EventLoop::TimerId cancelled = loop.timerIs(0ms, [&] { ran.push_back("cancelled"); });
  loop.timerIs(-5ms, [&] { ran.push_back("negative counts as 0"); });
  loop.timerDel(cancelled);
  loop.timerDel(cancelled);
  loop.run();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "negative counts as 0", "late"}));
  EXPECT_EQ(loop.timers(), 0u);
}

TEST(EventLoopTest, ATimerSetByAHandlerWaitsForTheNextRound) {
  EventLoop loop;
  int rounds = 0, runs = 0;
  std::function<void()> again = [&] {
    if (++runs < 3) loop.timerIs(0ms, again);
  };
  loop.timerIs(0ms, again);
  while (loop.runOnce(0ms)) ++rounds;
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(rounds, 3);  // one run per round, however short the delay
}

TEST(EventLoopTest, WatchesSeeReadabilityAndHandlersMayRemoveOthersOfTheRound) {
  EventLoop loop;
  Pipe p1, p2;
  std::vector<int> seen;
  EventLoop::WatchId second = 0;
  EventLoop::WatchId first = loop.watchIs(p1.r, EventLoop::kReadable, [&](unsigned ev) {
    EXPECT_EQ(ev, EventLoop::kReadable);
    seen.push_back(1);
    loop.watchDel(second);  // due in this same round: it must not be called
    char c;
    EXPECT_EQ(::read(p1.r, &c, 1), 1);
  });
  second = loop.watchIs(p2.r, EventLoop::kReadable, [&](unsigned) { seen.push_back(2); });
  ASSERT_EQ(::write(p1.w, "x", 1), 1);
  ASSERT_EQ(::write(p2.w, "y", 1), 1);
  EXPECT_TRUE(loop.runOnce(1000ms));
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_EQ(loop.watches(), 1u);

  // A writer's end reports writability; a closed reader's end a hangup.
  unsigned events = 0;
  EventLoop::WatchId w = loop.watchIs(p2.w, EventLoop::kWritable, [&](unsigned ev) { events = ev; });
  EXPECT_TRUE(loop.runOnce(1000ms));
  EXPECT_EQ(events, EventLoop::kWritable);
  loop.watchDel(w);
  ::close(p1.w);
  p1.w = -1;
  events = 0;
  loop.watchDel(first);
  loop.watchIs(p1.r, EventLoop::kReadable, [&](unsigned ev) { events = ev; });
  EXPECT_TRUE(loop.runOnce(1000ms));
  EXPECT_TRUE(events & EventLoop::kHangup);
}

TEST(EventLoopTest, ADescriptorThatIsNotOpenIsReportedOnceAndDropped) {
  EventLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  ::close(fds[0]);
  std::vector<unsigned> events;
  loop.watchIs(fds[0], EventLoop::kReadable, [&](unsigned ev) { events.push_back(ev); });
  EXPECT_TRUE(loop.runOnce(1000ms));
  EXPECT_EQ(events, std::vector<unsigned>{EventLoop::kError});
  EXPECT_EQ(loop.watches(), 0u);
  EXPECT_FALSE(loop.runOnce(0ms));
}

TEST(EventLoopTest, PreparersRunBeforeEveryWaitInTheOrderAdded) {
  EventLoop loop;
  std::vector<std::string> ran;
  EventLoop::PrepareId second = 0;
  loop.prepareIs([&] {
    ran.push_back("first");
    if (ran.size() == 1) loop.prepareIs([&] { ran.push_back("added"); });  // from the next round on
  });
  second = loop.prepareIs([&] { ran.push_back("second"); });
  loop.timerIs(0ms, [&] { ran.push_back("timer"); });
  EXPECT_TRUE(loop.runOnce(0ms));
  loop.prepareDel(second);
  EXPECT_FALSE(loop.runOnce(0ms));  // preparers alone are nothing to wait for; they still ran
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "timer", "first", "added"}));
}

TEST(EventLoopTest, TheAddAndRemoveNamesAddAndRemove) {
  EventLoop loop;
  Pipe p;
  std::vector<std::string> ran;
  EventLoop::WatchId watch = loop.addWatch(p.r, EventLoop::kReadable, [&](unsigned) { ran.push_back("watch"); });
  EventLoop::TimerId cancelled = loop.addTimer(0ms, [&] { ran.push_back("cancelled"); });
  loop.addTimer(0ms, [&] { ran.push_back("timer"); });
  EventLoop::PrepareId preparer = loop.addPreparer([&] { ran.push_back("prepare"); });
  loop.cancelTimer(cancelled);
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  EXPECT_TRUE(loop.runOnce(0ms));
  EXPECT_EQ(ran, (std::vector<std::string>{"prepare", "watch", "timer"}));
  loop.removeWatch(watch);
  loop.removePreparer(preparer);
  EXPECT_EQ(loop.watches(), 0u);
  EXPECT_FALSE(loop.runOnce(0ms));
  EXPECT_EQ(ran.size(), 3u);
}

TEST(EventLoopTest, AnExceptionLeavesTheRoundAndTheLoopRunsOn) {
  EventLoop loop;
  int later = 0;
  loop.timerIs(0ms, [] { throw Kiv::RangeException("from a handler"); });
  loop.timerIs(0ms, [&] { ++later; });
  EXPECT_THROW(loop.runOnce(0ms), Kiv::RangeException);
  EXPECT_EQ(later, 0);
  EXPECT_TRUE(loop.runOnce(0ms));
  EXPECT_EQ(later, 1);

  // Running the loop from its own handler is refused.
  std::string text;
  loop.timerIs(0ms, [&] {
    try {
      loop.runOnce(0ms);
    } catch (Kiv::InternalException const& e) {
      text = e.what();
    }
  });
  EXPECT_TRUE(loop.runOnce(0ms));
  EXPECT_EQ(text, "EventLoop::runOnce called from a handler of the same loop");
  EXPECT_FALSE(loop.runOnce(0ms));
}

TEST(EventLoopTest, StopAndRunUntil) {
  EventLoop loop;
  int ticks = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    loop.timerIs(1ms, tick);
    if (ticks == 3) loop.stop();
  };
  loop.stop();  // outside run(): no effect
  loop.timerIs(0ms, tick);
  loop.run();
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(loop.runUntil([&] { return ticks >= 6; }, 5000ms));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(EventLoopTest, BadRegistrationsAreRefused) {
  EventLoop loop;
  Pipe p;
  struct Case {
    std::function<void()> call;
    char const* text;
  };
  Case const cases[] = {
      {[&] { loop.watchIs(-1, EventLoop::kReadable, [](unsigned) {}); }, "EventLoop::watch descriptor -1 not allowed"},
      {[&] { loop.watchIs(p.r, EventLoop::kError, [](unsigned) {}); }, "EventLoop::watch events 0x8 not allowed"},
      {[&] { loop.watchIs(p.r, EventLoop::kReadable, nullptr); }, "EventLoop::watch without a handler not allowed"},
      {[&] { loop.timerIs(1ms, nullptr); }, "EventLoop::timer without a handler not allowed"},
      {[&] { loop.prepareIs(nullptr); }, "EventLoop::prepare without a handler not allowed"},
  };
  for (Case const& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_EQ(loop.watches(), 0u);
  EXPECT_EQ(loop.timers(), 0u);
}

}  // namespace

// The loop-neutral face as a host loop uses it: descriptors() starts a round
// (preparers first) and lists what to wait on, each watch by its own id;
// process() runs the handlers of what the host reports, with only the events
// a watch asked for or that always count, then the timers due that were set
// before the round; ids that are gone are ignored.
TEST(EventLoopTest, AHostLoopDrivesTheLoopThroughDescriptorsTimeoutAndProcess) {
  EventLoop loop;
  Pipe p1, p2;
  std::vector<std::string> seen;
  loop.prepareIs([&] { seen.push_back("prepare"); });
  EventLoop::WatchId r = loop.watchIs(p1.r, EventLoop::kReadable, [&](unsigned ev) {
    seen.push_back("read " + std::to_string(ev));
    loop.timerIs(0ms, [&] { seen.push_back("timer set by a handler"); });
  });
  EventLoop::WatchId quiet = loop.watchIs(p2.r, 0, [&](unsigned) { seen.push_back("quiet"); });
  EventLoop::WatchId hup = loop.watchIs(p2.w, EventLoop::kHangup, [&](unsigned ev) { seen.push_back("hup " + std::to_string(ev)); });
  EXPECT_EQ(loop.timeout(), EventLoop::kForever);

  auto const& list = loop.descriptors();
  ASSERT_EQ(list.size(), 2u);  // the watch of events 0 is not waited on
  EXPECT_EQ(list[0].watch, r);
  EXPECT_EQ(list[0].fd, p1.r);
  EXPECT_EQ(list[0].events, EventLoop::kReadable);
  EXPECT_EQ(list[1].watch, hup);
  EXPECT_EQ(list[1].events, EventLoop::kHangup);
  EXPECT_EQ(seen, std::vector<std::string>{"prepare"});

  // The host reports more than was asked for: only what the watch wanted,
  // and hangups and errors, reach the handler; the quiet watch and an
  // unknown id hear nothing.
  std::vector<EventLoop::Ready> ready{{r, EventLoop::kReadable | EventLoop::kWritable},
                                      {quiet, EventLoop::kReadable},
                                      {9999, EventLoop::kReadable},
                                      {hup, EventLoop::kWritable | EventLoop::kError}};
  loop.process(ready);
  EXPECT_EQ(seen, (std::vector<std::string>{"prepare", "read 1", "hup 8"}));
  // The timer set in this round waits for the next one.
  EXPECT_EQ(loop.timeout(), 0ms);
  loop.process({});
  EXPECT_EQ(seen.size(), 3u);
  loop.descriptors();
  loop.process({});
  EXPECT_EQ(seen.back(), "timer set by a handler");
  loop.timerIs(10h, [] {});
  EXPECT_GT(loop.timeout(), 9h);

  // A descriptor closed and its number given again: the new watch is a new
  // id, so that a host keyed by number knows to register it again.
  int fd = p1.r;
  loop.watchDel(r);
  ::close(p1.r);
  p1.r = -1;
  int again = ::dup(p2.r);
  ASSERT_EQ(again, fd);
  EventLoop::WatchId renewed = loop.watchIs(again, EventLoop::kReadable, [](unsigned) {});
  EXPECT_NE(renewed, r);
  EXPECT_EQ(loop.descriptors().back().watch, renewed);
  ::close(again);

  // Nothing that runs handlers may be called from one.
  std::vector<std::string> texts;
  loop.timerIs(0ms, [&] {
    for (auto const& call : std::vector<std::function<void()>>{[&] { loop.descriptors(); }, [&] { loop.process({}); },
                                                               [&] { loop.runOnce(0ms); }})
      try {
        call();
      } catch (Kiv::InternalException const& e) {
        texts.push_back(e.text().str());
      }
  });
  loop.descriptors();
  loop.process({});
  EXPECT_EQ(texts, (std::vector<std::string>{"EventLoop::descriptors called from a handler of the same loop",
                                              "EventLoop::process called from a handler of the same loop",
                                              "EventLoop::runOnce called from a handler of the same loop"}));
}
