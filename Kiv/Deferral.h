// Kiv::Activity: the deferral of the generic notifications of entity
// interfaces on one thread; Kiv::ActivityConfig, what a replay hands to each
// interface it replays.
//
// Every thread has one activity (Activity::current()), made on first use
// and destroyed when the thread ends. Its deferral switch starts off: every
// change that reaches a generic interface of an entity (Kiv/GenericIfEntity.h)
// is delivered to the interface's generic observers at once. While the switch
// is on, the interface's kivOnAttribute(id, counter) takes the change
// instead: it merges id into the interface's pending attribute id, counts
// the change in counter when one is given (a collection's change count,
// which saturates at 255 rather than wrap), and queues the interface, once.
// replay() then calls handleNotification on every queued interface, in the
// order in which they were first queued; each delivers what it deferred,
// coalesced (one notification per scalar, one per collection with its key
// when it changed once, collection-wide otherwise).
//
// Merging: a first id is kept as it is, and the same id again changes
// nothing; two different ids give kAllAttributes (every attribute is replayed);
// kAllAttributesCollectionWide, once pending, absorbs every other id.
//
// Turning the switch off replays whatever is still queued, so that nothing
// deferred is lost and no later change overtakes an older one, wherever it
// is turned off. During a replay, changes that reach the interface being
// replayed are delivered at once, and those that reach other interfaces are
// queued for the next replay; a replay() called from inside a replay does
// nothing and returns 0. When an observer turns the switch off from inside
// a replay, the replay goes on with what was queued meanwhile before it
// returns. And a change that reaches an interface still queued while the
// switch is off (it was turned off inside a replay that has not reached the
// interface yet, or a replay failed before reaching it) first replays that
// interface, then is delivered: each interface's observers hear its changes
// in the order they happened.
//
// Ownership: the queue does not count its interfaces; an interface leaves it
// when it is destroyed, so a released interface is never replayed. All of
// it is per thread: an interface is changed, queued, replayed and destroyed
// on the one thread that drives its entity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kiv/Export.h"
#include "Kiv/PtrInterface.h"

namespace Kiv {

class GenericIfEntity;
class Activity;

// What a replay passes to handleNotification: the activity that replays.
class KIV_EXPORT ActivityConfig {
 public:
  explicit ActivityConfig(Activity* activity) noexcept : activity_(activity) {}
  Activity* activity() const noexcept { return activity_; }

 private:
  Activity* activity_;
};

class KIV_EXPORT Activity {
 public:
  // The pending ids that stand for every attribute: with collections
  // replayed collection-wide whatever their change counts, or as counted.
  static constexpr AttributeId kAllAttributesCollectionWide = static_cast<AttributeId>(0xFFFFFFFEu);
  static constexpr AttributeId kAllAttributes = static_cast<AttributeId>(0xFFFFFFFFu);
  static constexpr std::uint8_t kMaxChanges = 255;

  Activity() = default;
  Activity(Activity const&) = delete;
  Activity& operator=(Activity const&) = delete;
  ~Activity();

  // This thread's activity.
  static Activity& current();
  // This thread's activity if it has been made, else null (a thread without
  // one defers nothing).
  static Activity* currentIfAny() noexcept;

  bool deferring() const noexcept { return deferring_; }
  // Off replays what is queued (after the switch is off).
  void deferringIs(bool b);

  // The number of interfaces waiting for the next replay.
  std::size_t pending() const noexcept;
  // Replays every interface queued before the call, and, when the switch
  // is off by the end, what was queued meanwhile; returns how many. An
  // exception from an interface's replay propagates; the interfaces after
  // it stay queued for the next replay (or their next change).
  std::size_t replay();
  // The interface being replayed, or null.
  GenericIfEntity const* replaying() const noexcept { return replaying_; }

  // The merge of a newly deferred id into a pending one (0: none).
  static AttributeId merged(AttributeId pending, AttributeId id) noexcept;
  // Counts one more change, saturating.
  static void counted(std::uint8_t& counter) noexcept {
    if (counter < kMaxChanges) ++counter;
  }

 private:
  friend class GenericIfEntity;
  void enqueue(GenericIfEntity* g);
  void withdraw(GenericIfEntity const* g) noexcept;
  // One batch: the interfaces queued now, in order.
  std::size_t replayBatch();
  // Replays g, which has left the queue (and the batch): while its
  // handleNotification runs, g is the interface being replayed.
  void replayOne(GenericIfEntity* g);
  // Replays g, still queued, ahead of the others: a change reaches it while
  // the switch is off.
  void replayAhead(GenericIfEntity* g);

  bool deferring_ = false;
  std::vector<GenericIfEntity*> queue_;
  // The interfaces of the replay in progress; entries are cleared as they
  // are replayed or destroyed.
  std::vector<GenericIfEntity*>* batch_ = nullptr;
  GenericIfEntity* replaying_ = nullptr;
};

}  // namespace Kiv
