/*
 * Runs handlers in rounds of one poll() call. Watches, timers and preparers sit in maps keyed by
 * id, and each round runs the preparers, builds the poll set from the watches, waits no longer
 * than the next deadline, then calls the handlers of ready descriptors and after them those of due
 * timers. Handlers may add or remove entries while a round is going on, so dispatch walks copied
 * ids and looks each one up again before its call. run() repeats rounds until stop() or until
 * nothing is left to wait for; runUntil() repeats them until a condition holds or a time limit
 * passes.
 */
#include "Kiv/EventLoop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Kiv/Format.h"
#include "Kiv/SystemException.h"

namespace Kiv {

namespace {

using Clock = std::chrono::steady_clock;

// Delays and limits beyond this count as this, so that adding them to the
// clock cannot overflow.
constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 10);

// A negative delay counts as zero: -5 ms gives 0 ms, and twenty years gives kLongest.
std::chrono::milliseconds bounded(std::chrono::milliseconds d) noexcept {
  return d.count() < 0 ? std::chrono::milliseconds(0) : std::min(d, kLongest);
}

struct Watch {
  int fd;
  unsigned events;
  // Shared so that a handler that removes its own watch keeps running on a
  // live function object.
  std::shared_ptr<EventLoop::WatchHandler> handler;
};

struct Timer {
  Clock::time_point deadline;
  std::uint64_t round;  // the round in which it was set
  std::shared_ptr<EventLoop::TimerHandler> handler;
};

// Hangup has no flag here because poll() reports POLLHUP, POLLERR and POLLNVAL unasked; a watch
// for kHangup alone is polled with an empty event mask.
short pollEvents(unsigned events) noexcept {
  short e = 0;
  if (events & EventLoop::kReadable) e |= POLLIN;
  if (events & EventLoop::kWritable) e |= POLLOUT;
  return e;
}

unsigned loopEvents(short revents) noexcept {
  unsigned e = 0;
  if (revents & POLLIN) e |= EventLoop::kReadable;
  if (revents & POLLOUT) e |= EventLoop::kWritable;
  if (revents & POLLHUP) e |= EventLoop::kHangup;
  if (revents & (POLLERR | POLLNVAL)) e |= EventLoop::kError;
  return e;
}

}  // namespace

struct EventLoop::Impl {
  std::map<WatchId, Watch> watches;
  std::map<TimerId, Timer> timers;
  // Each entry mirrors one in timers with the same deadline, so both containers must change
  // together; dispatchTimers() relies on this when it calls timers.at().
  std::set<std::pair<Clock::time_point, TimerId>> due;  // timers by deadline, then by age
  std::map<PrepareId, std::shared_ptr<PrepareHandler>> preparers;
  // One counter numbers watches, timers and preparers and never goes back, so an id kept after its
  // removal cannot match a newer entry.
  std::uint64_t nextId = 1;
  std::uint64_t round = 0;
  bool stopped = false;
  bool running = false;  // inside runOnce()
  // The poll set of the current round, kept to reuse its storage.
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;

  void dispatchDescriptors(std::vector<pollfd> const& fds, std::vector<WatchId> const& ids) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto it = watches.find(ids[i]);
      if (it == watches.end()) continue;  // removed earlier in this round
      std::shared_ptr<WatchHandler> handler = it->second.handler;
      (*handler)(loopEvents(fds[i].revents));
      // poll() would report a closed descriptor at once in every later round and keep the loop
      // spinning, so its watch goes after its handler has been told.
      if (fds[i].revents & POLLNVAL) watches.erase(ids[i]);
    }
  }

  // Works from a copy of the ids, so a preparer added by another one first runs in the next round.
  void prepare() {
    if (preparers.empty()) return;
    std::vector<PrepareId> ids;
    ids.reserve(preparers.size());
    for (auto const& entry : preparers) ids.push_back(entry.first);
    for (PrepareId id : ids) {
      auto it = preparers.find(id);
      if (it == preparers.end()) continue;  // removed by an earlier preparer
      std::shared_ptr<PrepareHandler> handler = it->second;
      (*handler)();
    }
  }

  void dispatchTimers() {
    Clock::time_point now = Clock::now();
    std::vector<TimerId> ready;
    for (auto const& [deadline, id] : due) {
      if (deadline > now) break;
      // A timer set during this round waits for the next, even with zero delay; a handler that
      // keeps setting such timers therefore cannot starve the descriptors.
      if (timers.at(id).round < round) ready.push_back(id);
    }
    for (TimerId id : ready) {
      auto it = timers.find(id);
      if (it == timers.end()) continue;  // cancelled by an earlier handler
      // The timer is gone before its handler runs, so the handler may delete its own id without
      // effect, and a throw does not make it fire again.
      std::shared_ptr<TimerHandler> handler = std::move(it->second.handler);
      due.erase({it->second.deadline, id});
      timers.erase(it);
      (*handler)();
    }
  }

  // The poll timeout in milliseconds for a round limited to timeout.
  int waitFor(std::chrono::milliseconds timeout) const {
    long long wait = timeout.count() < 0 ? -1 : timeout.count();
    if (!due.empty()) {
      // Rounded up, since rounding down would wake the loop early and spin: with 2.3 ms left the
      // wait is 3 ms, or 1 ms if timeout is 1.
      auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(due.begin()->first - Clock::now()).count();
      if (untilNext < 0) untilNext = 0;
      if (wait < 0 || untilNext < wait) wait = untilNext;
    }
    return wait > INT_MAX ? INT_MAX : static_cast<int>(wait);
  }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}
EventLoop::~EventLoop() = default;

EventLoop::WatchId EventLoop::watchIs(int fd, unsigned events, WatchHandler handler) {
  if (fd < 0) throwRangeException(format("EventLoop::watch descriptor %d not allowed", fd));
  if (events & ~(kReadable | kWritable | kHangup)) throwRangeException(format("EventLoop::watch events 0x%x not allowed", events));
  if (!handler) throwRangeException("EventLoop::watch without a handler not allowed");
  WatchId id = impl_->nextId++;
  impl_->watches.emplace(id, Watch{fd, events, std::make_shared<WatchHandler>(std::move(handler))});
  return id;
}

// An unknown id is ignored. With events 0 the watch stays but is left out of the poll set, so not
// even a hangup is reported.
void EventLoop::watchEventsIs(WatchId id, unsigned events) {
  if (events & ~(kReadable | kWritable | kHangup)) throwRangeException(format("EventLoop::watch events 0x%x not allowed", events));
  auto it = impl_->watches.find(id);
  if (it != impl_->watches.end()) it->second.events = events;
}

void EventLoop::watchDel(WatchId id) noexcept { impl_->watches.erase(id); }

EventLoop::TimerId EventLoop::timerIs(std::chrono::milliseconds delay, TimerHandler handler) {
  if (!handler) throwRangeException("EventLoop::timer without a handler not allowed");
  delay = bounded(delay);
  TimerId id = impl_->nextId++;
  Clock::time_point deadline = Clock::now() + delay;
  impl_->timers.emplace(id, Timer{deadline, impl_->round, std::make_shared<TimerHandler>(std::move(handler))});
  impl_->due.emplace(deadline, id);
  return id;
}

void EventLoop::timerDel(TimerId id) noexcept {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  impl_->due.erase({it->second.deadline, id});
  impl_->timers.erase(it);
}

EventLoop::PrepareId EventLoop::prepareIs(PrepareHandler handler) {
  if (!handler) throwRangeException("EventLoop::prepare without a handler not allowed");
  PrepareId id = impl_->nextId++;
  impl_->preparers.emplace(id, std::make_shared<PrepareHandler>(std::move(handler)));
  return id;
}

void EventLoop::prepareDel(PrepareId id) noexcept { impl_->preparers.erase(id); }

// Returns false, without waiting, when no watch asks for events and no timer is set.
bool EventLoop::runOnce(std::chrono::milliseconds timeout) {
  if (impl_->running) throwInternalException("EventLoop::runOnce called from a handler of the same loop");
  impl_->running = true;
  struct Leave {
    Impl* impl;
    ~Leave() { impl->running = false; }
  } leave{impl_.get()};

  ++impl_->round;
  // Preparers go before the poll set is built, so the watches and timers they add or change count
  // in this round's wait.
  impl_->prepare();
  std::vector<pollfd>& fds = impl_->fds;
  std::vector<WatchId>& ids = impl_->ids;
  fds.clear();
  ids.clear();
  for (auto const& [id, w] : impl_->watches) {
    if (w.events == 0) continue;
    fds.push_back(pollfd{w.fd, pollEvents(w.events), 0});
    ids.push_back(id);
  }
  if (fds.empty() && impl_->timers.empty()) return false;

  int n = ::poll(fds.data(), fds.size(), impl_->waitFor(timeout));
  // After an interrupting signal n is -1: descriptors are skipped, but due timers still run.
  if (n < 0 && errno != EINTR) throwSystemException("poll", errno);
  if (n > 0) impl_->dispatchDescriptors(fds, ids);
  impl_->dispatchTimers();
  return true;
}

// The flag is cleared on entry, so a stop() made before run() has no effect; one made in a handler
// lets the current round finish first.
void EventLoop::run() {
  impl_->stopped = false;
  while (!impl_->stopped && runOnce()) {
  }
  impl_->stopped = false;
}

// The condition is tested before the limit, so a limit of zero still succeeds if it already holds.
// stop() does not end this loop.
bool EventLoop::runUntil(std::function<bool()> const& done, std::chrono::milliseconds limit) {
  Clock::time_point end = Clock::now() + bounded(limit);
  while (!done()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    if (!runOnce(left)) return done();
  }
  return true;
}

void EventLoop::stop() noexcept { impl_->stopped = true; }

std::size_t EventLoop::watches() const noexcept { return impl_->watches.size(); }
std::size_t EventLoop::timers() const noexcept { return impl_->timers.size(); }

}  // namespace Kiv
