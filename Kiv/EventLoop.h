// Kiv::EventLoop: a small poll(2) loop that drives descriptors and timers.
//
// A program makes one loop (usually on its stack), registers the descriptors
// it wants to hear about and its timers, and calls run() or runOnce() from
// the one thread that uses the loop. The library starts no thread and the
// loop takes no lock: everything registered in a loop is used from the
// thread that runs it. Byte connections (Kiv/FdConnection.h) and socket
// servers (Kiv/UnixSocket.h) register themselves here; a program adds its
// own descriptors and timers beside them in the same way.
//
// Watches. watchIs(fd, events, handler) asks to be told when fd becomes
// readable and/or writable. The loop does not own the descriptor: the
// program closes it, after watchDel. A watch whose events are 0 stays
// registered but is not polled at all, so that a descriptor whose peer hung
// up does not wake the loop while its owner does not want to hear of it;
// a watch of kHangup alone is polled for the hangup and errors only.
// The handler receives the events that occurred: kReadable, kWritable,
// kHangup (the peer closed; poll reports it whatever was asked for) and
// kError (an error is pending on the descriptor, or the descriptor is not
// open). After reporting a descriptor that is not open, the loop removes the
// watch itself: nothing could ever be waited for on it.
//
// Timers. timerIs(delay, handler) calls the handler once, on the steady
// clock, no earlier than delay from now. A timer of delay 0 runs in the next
// round, which is how a handler defers work until after the current
// dispatch. Timers due at the same time run in the order they were set.
//
// Preparers. prepareIs(handler) calls the handler at the start of every
// round, before the loop looks at what to wait for: the place to move work
// that the program did outside the loop's handlers (bytes written into a
// stream's own buffer by a setter called from anywhere) to where the loop
// sees it, for example into a connection's output. A preparer must not
// block; preparers run in the order they were added.
//
// Handlers. They run inside runOnce() (or process(), below), on its
// thread, one at a time. A handler may add, change or remove any watch or
// timer, its own included; a watch or timer removed during a round is not
// called later in that round, and one added during a round is first
// considered in the next; the same holds for preparers. A handler may not
// destroy the loop, nor run it: that raises Kiv::InternalException
// "EventLoop::runOnce called from a handler of the same loop". An exception
// that leaves a handler leaves runOnce() (and run(), or process()) too; the
// loop stays consistent and may be run again.
//
// Two drivers. The loop is the set of what its objects wait for, and it is
// driven in one of two ways, not both at once:
//   - by itself: run(), runOnce() and runUntil() wait with poll(2);
//   - by a loop the program already has (epoll, libuv, asio, glib), through
//     the loop-neutral face below; runOnce() is itself written over it.
//
// The loop-neutral face: three calls, made from the host loop's thread.
//   1. descriptors(), before every wait of the host: runs the preparers
//      (which move what the program's setters wrote, from anywhere, into the
//      connections' output) and returns the watches to wait on, each with
//      the descriptor and the events wanted. The host makes its own
//      registrations match this list: a watch that is new is registered, one
//      whose events changed is modified, one that is gone is removed.
//   2. timeout(), after descriptors(): how long the host may wait at most
//      before calling process() for the timers; kForever when no timer is
//      set, 0 when one is due.
//   3. process(ready), when something became ready or the timeout passed:
//      the host passes each watch that became ready, by its id, with what
//      happened (kReadable, kWritable, kHangup, kError, from the host's own
//      flags); the handlers run, then the timers that are due. An empty list
//      runs only the timers. A host that hears of its descriptors one at a
//      time (libuv) calls process once per descriptor.
// Then the host goes back to 1. An id that is no longer a watch is ignored,
// so a host may report what it waited for even when a handler removed it
// meanwhile.
//
// Descriptors by number. Ids are those of one loop; a host that drives
// several loops keeps their ids apart. A watch's id names one registration:
// when an object closes its descriptor and a later one gets the same number
// from the kernel (a client that connects again), the new watch has a new
// id.
// A host that keeps its registrations by descriptor number (epoll) must
// register again when the id at a number changes, since the kernel dropped
// the old registration with the closed descriptor. The library's objects
// never watch one descriptor twice; a program that adds a second watch of a
// descriptor it watches already must merge the two for a host that cannot
// register a descriptor twice. A watch of events 0 is not in the list; one
// of kHangup alone is, and asks only for hangups and errors.
//
// What the face's callers may touch: handlers run inside process(), as they
// run inside runOnce(), and follow the rules above; none of descriptors(),
// process() and runOnce() may be called from a handler of the same loop
// (Kiv::InternalException "EventLoop::process called from a handler of the
// same loop", and likewise for the others). Between the calls the host and
// the program may call anything on the library's objects.
//
// Lifetime: the loop must outlive every object registered in it (open
// connections and servers remove their watches when they close or die).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "Kiv/Export.h"

namespace Kiv {

class KIV_EXPORT EventLoop {
 public:
  using WatchId = std::uint64_t;
  using TimerId = std::uint64_t;
  using WatchHandler = std::function<void(unsigned events)>;
  using TimerHandler = std::function<void()>;

  static constexpr unsigned kReadable = 1;
  static constexpr unsigned kWritable = 2;
  static constexpr unsigned kHangup = 4;
  static constexpr unsigned kError = 8;
  // runOnce() without a time limit.
  static constexpr std::chrono::milliseconds kForever{-1};

  EventLoop();
  ~EventLoop();
  EventLoop(EventLoop const&) = delete;
  EventLoop& operator=(EventLoop const&) = delete;

  // Registers fd for events (kReadable and/or kWritable, or 0); ids are never
  // reused. A negative fd or other event bits raise Kiv::RangeException.
  WatchId watchIs(int fd, unsigned events, WatchHandler handler);
  // Changes what a watch waits for; an unknown id is ignored.
  void watchEventsIs(WatchId id, unsigned events);
  // Removes a watch; an unknown id is ignored.
  void watchDel(WatchId id) noexcept;

  // A negative delay counts as 0, one over ten years as ten years.
  TimerId timerIs(std::chrono::milliseconds delay, TimerHandler handler);
  // Cancels a timer that has not run yet; an unknown id is ignored.
  void timerDel(TimerId id) noexcept;

  using PrepareId = std::uint64_t;
  using PrepareHandler = std::function<void()>;
  PrepareId prepareIs(PrepareHandler handler);
  // Removes a preparer; an unknown id is ignored.
  void prepareDel(PrepareId id) noexcept;

  // The same six under the names of what they do: each adds or removes one
  // watch, timer or preparer, as the call it forwards to above.
  WatchId addWatch(int fd, unsigned events, WatchHandler handler) { return watchIs(fd, events, std::move(handler)); }
  void removeWatch(WatchId id) noexcept { watchDel(id); }
  TimerId addTimer(std::chrono::milliseconds delay, TimerHandler handler) {
    return timerIs(delay, std::move(handler));
  }
  void cancelTimer(TimerId id) noexcept { timerDel(id); }
  PrepareId addPreparer(PrepareHandler handler) { return prepareIs(std::move(handler)); }
  void removePreparer(PrepareId id) noexcept { prepareDel(id); }

  // Runs the preparers, then waits at most timeout (kForever: until something happens) for the
  // watched descriptors and the next timer, then calls the handlers of what
  // happened and of the timers that are due. Returns false without
  // waiting when, after the preparers, nothing is polled and no timer is
  // set: then nothing could ever happen. A signal interrupting the wait ends the round
  // early; it is not an error.
  bool runOnce(std::chrono::milliseconds timeout = kForever);
  // Runs rounds until stop() is called or nothing is left to wait for.
  void run();
  // Runs rounds until done() is true, for at most limit in all; returns
  // done(). Checks done() before the first round. A limit over ten years
  // counts as ten years.
  bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds limit);
  // Makes run() return after the current round. A stop() made while run()
  // is not running has no effect.
  void stop() noexcept;

  // The loop-neutral face (above).
  struct Descriptor {
    WatchId watch;
    int fd;
    unsigned events;  // kReadable and/or kWritable, or kHangup alone
  };
  struct Ready {
    WatchId watch;
    unsigned events;  // what happened: kReadable, kWritable, kHangup, kError
  };
  // Starts a round: runs the preparers and returns the watches to wait on,
  // in the order of their ids. The list is valid until the next call on the
  // loop.
  std::vector<Descriptor> const& descriptors();
  // The most the host may wait before the next timer is due.
  std::chrono::milliseconds timeout() const noexcept;
  // Calls the handlers of the ready watches, in the given order, with the
  // events each asked for or that always count (kHangup, kError), then
  // those of the timers that are due and were set before this round.
  void process(std::span<Ready const> ready);

  std::size_t watches() const noexcept;
  std::size_t timers() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Kiv
