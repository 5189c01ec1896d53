// example::UvDriver: drives a Kiv::EventLoop from a libuv loop that the
// program owns, through the loop's neutral face (Kiv/EventLoop.h): before
// every poll of libuv (a prepare handle) it asks the Kiv loop for its
// descriptors and makes one uv_poll handle per watch match them, and sets a
// timer for the Kiv loop's timeout; each poll callback and the timer hand
// what happened to the Kiv loop's process(). The program then runs only
// uv_run; everything the library does happens inside libuv's callbacks, on
// its thread.
//
// Ownership: made on the program's stack after both loops, destroyed
// before them. Its destructor closes its handles; libuv frees them in the
// close callbacks, so the program runs the libuv loop once more
// (uv_run(loop, UV_RUN_NOWAIT)) before uv_loop_close. The prepare handle
// keeps the libuv loop alive: the program ends it with uv_stop.
#pragma once

#include <uv.h>

#include <chrono>
#include <map>

#include "Kiv/EventLoop.h"

namespace example {

class UvDriver {
 public:
  UvDriver(uv_loop_t* uv, Kiv::EventLoop& kiv) : uv_(uv), kiv_(kiv), prepare_(new uv_prepare_t), timer_(new uv_timer_t) {
    uv_prepare_init(uv_, prepare_);
    prepare_->data = this;
    uv_prepare_start(prepare_, [](uv_prepare_t* h) { static_cast<UvDriver*>(h->data)->sync(); });
    uv_timer_init(uv_, timer_);
    timer_->data = this;
  }
  ~UvDriver() {
    for (auto& [watch, poll] : polls_) close(poll);
    uv_close(reinterpret_cast<uv_handle_t*>(prepare_), [](uv_handle_t* h) { delete reinterpret_cast<uv_prepare_t*>(h); });
    uv_close(reinterpret_cast<uv_handle_t*>(timer_), [](uv_handle_t* h) { delete reinterpret_cast<uv_timer_t*>(h); });
  }
  UvDriver(UvDriver const&) = delete;
  UvDriver& operator=(UvDriver const&) = delete;

 private:
  struct Poll {
    uv_poll_t handle;
    Kiv::EventLoop::WatchId watch;
    unsigned events;
    UvDriver* driver;
  };

  static int uvEvents(unsigned events) {
    return (events & Kiv::EventLoop::kReadable ? UV_READABLE : 0) |
           (events & Kiv::EventLoop::kWritable ? UV_WRITABLE : 0) | UV_DISCONNECT;
  }
  static void close(Poll* p) {
    uv_poll_stop(&p->handle);
    uv_close(reinterpret_cast<uv_handle_t*>(&p->handle), [](uv_handle_t* h) { delete static_cast<Poll*>(h->data); });
  }

  // Before each poll: the handles become the Kiv loop's watches. Those of
  // watches that are gone go first, so that a descriptor number given again
  // can be polled anew.
  void sync() {
    auto const& list = kiv_.descriptors();
    std::map<Kiv::EventLoop::WatchId, Poll*> next;
    for (auto const& d : list) {
      auto it = polls_.find(d.watch);
      if (it == polls_.end()) continue;
      next.emplace(d.watch, it->second);
      polls_.erase(it);
    }
    for (auto& [watch, poll] : polls_) close(poll);
    polls_.swap(next);
    for (auto const& d : list) {
      Poll*& p = polls_[d.watch];
      if (!p) {
        p = new Poll{{}, d.watch, 0, this};
        uv_poll_init(uv_, &p->handle, d.fd);
        p->handle.data = p;
      } else if (p->events == d.events) {
        continue;
      }
      p->events = d.events;
      uv_poll_start(&p->handle, uvEvents(d.events), [](uv_poll_t* h, int status, int events) {
        Poll* p = static_cast<Poll*>(h->data);
        unsigned happened = status < 0 ? Kiv::EventLoop::kError
                                       : (events & UV_READABLE ? Kiv::EventLoop::kReadable : 0) |
                                             (events & UV_WRITABLE ? Kiv::EventLoop::kWritable : 0) |
                                             (events & UV_DISCONNECT ? Kiv::EventLoop::kHangup : 0);
        Kiv::EventLoop::Ready ready{p->watch, happened};
        p->driver->kiv_.process({&ready, 1});
      });
    }
    std::chrono::milliseconds t = kiv_.timeout();
    if (t.count() < 0) {
      uv_timer_stop(timer_);
      return;
    }
    uv_timer_start(
        timer_, [](uv_timer_t* h) { static_cast<UvDriver*>(h->data)->kiv_.process({}); },
        static_cast<std::uint64_t>(t.count()), 0);
  }

  uv_loop_t* uv_;
  Kiv::EventLoop& kiv_;
  uv_prepare_t* prepare_;
  uv_timer_t* timer_;
  std::map<Kiv::EventLoop::WatchId, Poll*> polls_;
};

}  // namespace example
