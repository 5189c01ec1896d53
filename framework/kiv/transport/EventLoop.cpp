/*
 * Dispatches descriptor events and timers on top of poll(2). A round is descriptors(), which runs
 * the preparers and lists what to wait for, then the wait, then process(), which runs watch
 * handlers and after them the due timers. runOnce() does all of this; a caller with its own wait
 * can call the two halves itself, with timeout() between them. Handlers may add and remove entries
 * while a round runs, because ids are looked up again before each call.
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

// A negative delay counts as zero here, unlike the negative timeout of runOnce(), which sets no
// limit.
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
  // Each timer has one entry here and one in due, added and removed together; dispatchTimers()
  // relies on it when it calls timers.at().
  std::map<TimerId, Timer> timers;
  std::set<std::pair<Clock::time_point, TimerId>> due;  // timers by deadline, then by age
  std::map<PrepareId, std::shared_ptr<PrepareHandler>> preparers;
  // Shared by watches, timers and preparers. It starts at 1, so deleting id 0 does nothing, which
  // AttrLogClient uses for its timer_.
  std::uint64_t nextId = 1;
  std::uint64_t round = 0;
  bool stopped = false;
  bool running = false;  // inside runOnce()
  // The watches of the current round, and its poll set, kept to reuse
  // their storage.
  std::vector<Descriptor> descriptors;
  std::vector<pollfd> fds;
  std::vector<Ready> ready;

  void dispatchDescriptors(std::span<Ready const> ready) {
    for (Ready const& r : ready) {
      auto it = watches.find(r.watch);
      if (it == watches.end()) continue;  // removed earlier in this round
      // An earlier handler may have narrowed this watch since the wait: if it now asks only for
      // writable, a readable result is dropped. Hangup and error pass regardless, as poll(2)
      // reports them unasked.
      unsigned events = r.events & (it->second.events | kHangup | kError);
      if (events == 0) continue;
      std::shared_ptr<WatchHandler> handler = it->second.handler;
      (*handler)(events);
    }
  }

  // Marks the loop as running for one of the calls that run handlers; the
  // guard leaves it when the call ends, however it ends.
  struct Enter {
    Impl* impl;
    Enter(Impl* i, char const* call) : impl(i) {
      // Thrown before construction completes, so ~Enter() does not run and the outer call's
      // running flag stays set.
      if (impl->running) throwInternalException(format("EventLoop::%s called from a handler of the same loop", call));
      impl->running = true;
    }
    Enter(Enter const&) = delete;
    Enter& operator=(Enter const&) = delete;
    ~Enter() { impl->running = false; }
  };

  void prepare() {
    if (preparers.empty()) return;
    // The ids are copied because a preparer may add or remove entries during the pass; one added
    // now first runs in the next round.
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
      // A timer set by a preparer or watch handler of round 5 carries round 5 and waits for round
      // 6, even with zero delay. One that keeps setting itself again thus cannot hold up the
      // descriptors.
      if (timers.at(id).round < round) ready.push_back(id);
    }
    for (TimerId id : ready) {
      auto it = timers.find(id);
      if (it == timers.end()) continue;  // cancelled by an earlier handler
      // Both entries go before the handler runs, so it may delete its own id harmlessly. If it
      // throws, the timers not yet reached are still registered for the next round.
      std::shared_ptr<TimerHandler> handler = std::move(it->second.handler);
      due.erase({it->second.deadline, id});
      timers.erase(it);
      (*handler)();
    }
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

// The returned list is the loop's own storage and is overwritten by the next call.
std::vector<EventLoop::Descriptor> const& EventLoop::descriptors() {
  Impl::Enter enter(impl_.get(), "descriptors");
  // process() runs only timers from earlier rounds, so without this step before it, newly set
  // timers would not fire.
  ++impl_->round;
  impl_->prepare();
  std::vector<Descriptor>& list = impl_->descriptors;
  list.clear();
  // A watch with no events stays registered but is not polled, so it hears of no hangup either.
  for (auto const& [id, w] : impl_->watches)
    if (w.events != 0) list.push_back(Descriptor{id, w.fd, w.events});
  return list;
}

std::chrono::milliseconds EventLoop::timeout() const noexcept {
  if (impl_->due.empty()) return kForever;
  // Rounded up: 0.4 ms left gives 1 ms, where rounding down would give 0 and make the caller spin
  // until the deadline.
  auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(impl_->due.begin()->first - Clock::now());
  return std::max(untilNext, std::chrono::milliseconds(0));
}

void EventLoop::process(std::span<Ready const> ready) {
  Impl::Enter enter(impl_.get(), "process");
  impl_->dispatchDescriptors(ready);
  impl_->dispatchTimers();
}

bool EventLoop::runOnce(std::chrono::milliseconds timeout) {
  if (impl_->running) throwInternalException("EventLoop::runOnce called from a handler of the same loop");
  std::vector<Descriptor> const& list = descriptors();
  // Preparers alone, or watches that ask for no events, do not keep the loop going.
  if (list.empty() && impl_->timers.empty()) return false;
  std::vector<pollfd>& fds = impl_->fds;
  fds.clear();
  // Entry i of fds belongs to entry i of list. That still holds after process(), since a handler
  // calling descriptors() gets an exception instead of a rebuilt list.
  for (Descriptor const& d : list) fds.push_back(pollfd{d.fd, pollEvents(d.events), 0});

  // The wait: the sooner of the caller's limit and the next timer.
  std::chrono::milliseconds next = this->timeout();
  // With a limit of 50 ms and a timer due in 20 ms, the wait is 20 ms.
  if (timeout.count() < 0 || (next.count() >= 0 && next < timeout)) timeout = next;
  // A wait cut to INT_MAX merely ends early: the round runs whatever is due and the next one waits
  // again.
  int n = ::poll(fds.data(), fds.size(), timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count()));
  if (n < 0 && errno != EINTR) throwSystemException("poll", errno);
  std::vector<Ready>& ready = impl_->ready;
  ready.clear();
  // After EINTR n is negative, so ready stays empty, but process() still runs the due timers.
  for (std::size_t i = 0; n > 0 && i < fds.size(); ++i)
    if (fds[i].revents != 0) ready.push_back(Ready{list[i].watch, loopEvents(fds[i].revents)});
  process(ready);
  // Nothing can ever be waited for on a descriptor that is not open.
  for (std::size_t i = 0; n > 0 && i < fds.size(); ++i)
    if (fds[i].revents & POLLNVAL) watchDel(list[i].watch);
  return true;
}

void EventLoop::run() {
  // A stop() made before run() is forgotten here; one made by a handler takes effect once the
  // current round is complete.
  impl_->stopped = false;
  while (!impl_->stopped && runOnce()) {
  }
  impl_->stopped = false;
}

bool EventLoop::runUntil(std::function<bool()> const& done, std::chrono::milliseconds limit) {
  Clock::time_point end = Clock::now() + bounded(limit);
  while (!done()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    // done() has just been asked, so a limit of zero or less asks it once and runs no round.
    if (left.count() <= 0) return false;
    // Nothing is left to wait for, but that round's preparers did run and may have made done()
    // true.
    if (!runOnce(left)) return done();
  }
  return true;
}

void EventLoop::stop() noexcept { impl_->stopped = true; }

std::size_t EventLoop::watches() const noexcept { return impl_->watches.size(); }
std::size_t EventLoop::timers() const noexcept { return impl_->timers.size(); }

}  // namespace Kiv
