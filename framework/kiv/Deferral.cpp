#include "Kiv/Deferral.h"

#include <algorithm>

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
  if (b == deferring_) return;
  deferring_ = b;
  if (!b) replay();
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
  if (batch_) return 0;
  std::vector<GenericIfEntity*> batch;
  batch.swap(queue_);
  batch_ = &batch;
  // On every way out: no replay in progress, and what the batch did not
  // reach goes back to the front of the queue, still in order.
  struct Finish {
    Activity& a;
    std::vector<GenericIfEntity*>& batch;
    ~Finish() {
      a.batch_ = nullptr;
      a.replaying_ = nullptr;
      std::erase(batch, nullptr);
      a.queue_.insert(a.queue_.begin(), batch.begin(), batch.end());
    }
  } finish{*this, batch};
  std::size_t replayed = 0;
  ActivityConfig config(this);
  for (GenericIfEntity*& slot : batch) {
    GenericIfEntity* g = slot;
    if (!g) continue;
    slot = nullptr;
    g->queuedOn_ = nullptr;
    // The replay's observers may release the interface; it lives until its
    // replay is over.
    Ptr<GenericIfEntity> hold(g);
    replaying_ = g;
    g->handleNotification(&config);
    replaying_ = nullptr;
    ++replayed;
  }
  return replayed;
}

}  // namespace Kiv
