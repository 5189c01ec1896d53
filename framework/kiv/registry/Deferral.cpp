#include "Kiv/Deferral.h"

#include <algorithm>
#include <utility>

#include "Kiv/GenericIfEntity.h"

namespace Kiv {

namespace {

// This thread's activity, once made. Every change that reaches a generic
// interface asks for it, so the pointer uses the initial-exec TLS model (as
// Kiv::Expect's state does) and the activity itself, which needs a
// destructor, is reached only the first time.
thread_local Activity* currentActivity __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool activityGone __attribute__((tls_model("initial-exec"))) = false;

}  // namespace

Activity::~Activity() {
  for (GenericIfEntity* g : queue_) g->queuedOn_ = nullptr;
  if (currentActivity == this) {
    currentActivity = nullptr;
    activityGone = true;
  }
}

Activity* Activity::currentIfAny() noexcept { return currentActivity; }

Activity& Activity::current() {
  if (Activity* a = currentActivity) return *a;
  if (activityGone) {
    // Asked for from another thread-local's destructor after this thread's
    // activity went: a fresh one, never freed, that defers nothing.
    currentActivity = new Activity;
    return *currentActivity;
  }
  thread_local Activity activity;
  currentActivity = &activity;
  return activity;
}

void Activity::deferringIs(bool b) {
  deferring_ = b;
  if (!b && !queue_.empty()) replay();
}

std::size_t Activity::pending() const noexcept { return queue_.size(); }

AttributeId Activity::merged(AttributeId pending, AttributeId id) noexcept {
  if (pending == 0 || pending == id) return id;
  if (pending == kAllAttributesCollectionWide || id == kAllAttributesCollectionWide)
    return kAllAttributesCollectionWide;
  return kAllAttributes;
}

void Activity::enqueue(GenericIfEntity* g) {
  queue_.push_back(g);
  g->queuedOn_ = this;
}

void Activity::withdraw(GenericIfEntity const* g) noexcept {
  std::erase(queue_, g);
  if (batch_) std::replace(batch_->begin(), batch_->end(), const_cast<GenericIfEntity*>(g), static_cast<GenericIfEntity*>(nullptr));
}

std::size_t Activity::replay() {
  if (batch_ || replaying_ || queue_.empty()) return 0;
  // Deferral switched off during a batch leaves what was queued meanwhile
  // for the next batch, which follows at once.
  std::size_t replayed = 0;
  do replayed += replayBatch();
  while (!deferring_ && !queue_.empty());
  return replayed;
}

std::size_t Activity::replayBatch() {
  std::vector<GenericIfEntity*> batch;
  batch.swap(queue_);
  batch_ = &batch;
  // On every way out: no batch in progress, and what the batch did not
  // reach goes back to the front of the queue, still in order.
  struct Finish {
    Activity& a;
    std::vector<GenericIfEntity*>& batch;
    ~Finish() {
      a.batch_ = nullptr;
      std::erase(batch, nullptr);
      a.queue_.insert(a.queue_.begin(), batch.begin(), batch.end());
    }
  } finish{*this, batch};
  std::size_t replayed = 0;
  for (GenericIfEntity*& slot : batch) {
    GenericIfEntity* g = std::exchange(slot, nullptr);
    if (!g) continue;
    replayOne(g);
    ++replayed;
  }
  return replayed;
}

void Activity::replayOne(GenericIfEntity* g) {
  g->queuedOn_ = nullptr;
  // The replay's observers may release the interface; it lives until its
  // replay is over.
  Ptr<GenericIfEntity> hold(g);
  struct Restore {
    GenericIfEntity*& slot;
    GenericIfEntity* outer;
    ~Restore() { slot = outer; }
  } restore{replaying_, std::exchange(replaying_, g)};
  ActivityConfig config(this);
  g->handleNotification(&config);
}

void Activity::replayAhead(GenericIfEntity* g) {
  bool const outermost = !batch_ && !replaying_;
  withdraw(g);
  replayOne(g);
  if (outermost && !deferring_) replay();
}

}  // namespace Kiv
