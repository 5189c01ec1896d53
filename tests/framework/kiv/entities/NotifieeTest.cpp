// The notifiee base, the intrusive observer list, its snapshot iterator and
// the notification loop.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Kiv/BitSet.h"
#include "Kiv/Expect.h"
#include "Kiv/ListRaw.h"
#include "Kiv/Notifiee.h"
#include "Kiv/Notify.h"

namespace {

using Kiv::Ptr;

class Observer : public Kiv::Entity::NotifieeConst {
 public:
  explicit Observer(int tag, std::vector<int>* log = nullptr, int* destroyed = nullptr)
      : tag_(tag), log_(log), destroyed_(destroyed) {}
  ~Observer() override {
    if (destroyed_) ++*destroyed_;
    if (depthAtDestruction) *depthAtDestruction = Kiv::Expect::depth();
  }
  unsigned* depthAtDestruction = nullptr;

  // The callback under test; onCall runs inside it.
  void onThing() {
    if (log_) log_->push_back(tag_);
    depthSeen = Kiv::Expect::depth();
    idSeen = Kiv::Expect::exceptionId();
    if (onCall) onCall();
  }
  void onNotificationException(Kiv::AttributeId id) override {
    exceptionIds.push_back(id);
    try {
      throw;  // the exception of the callback is the current one
    } catch (std::exception const& e) {
      exceptionTexts.push_back(e.what());
    } catch (...) {
      exceptionTexts.push_back("not a std::exception");
    }
    if (onException) onException();
  }

  int tag_;
  std::function<void()> onCall, onException;
  std::vector<Kiv::AttributeId> exceptionIds;
  std::vector<std::string> exceptionTexts;
  unsigned depthSeen = 99, idSeen = 99;

 private:
  std::vector<int>* log_;
  int* destroyed_;
};

class Notifier : public Kiv::Entity {
 public:
  using Entity::Entity;
};

TEST(NotifieeTest, InitialState) {
  auto n = Kiv::makePtr<Kiv::PtrInterface::NotifieeConst>();
  EXPECT_EQ(n->referenceWord(), 0x20000001u);
  EXPECT_TRUE(n->kiv_bitSet().bit(Kiv::PtrInterface::NotifieeConst::kInitialBit));
  EXPECT_EQ(n->kiv_bitSet().value(), 1u << 26);
  EXPECT_EQ(n->notifierRaw(), nullptr);
  EXPECT_FALSE(n->isWeakReference());
  EXPECT_FALSE(n->isRegisteredNotifiee());
  EXPECT_TRUE(n->name().empty());
  EXPECT_EQ(n->kivReactor(), n.get());
  EXPECT_FALSE(n->isStreamAdapter());
  n->isRegisteredNotifieeIs(true);
  EXPECT_TRUE(n->isRegisteredNotifiee());
  n->kiv_bitSetIs(Kiv_BitSet(0x5));
  EXPECT_EQ(n->kiv_bitSet().value(), 0x5u);
}

TEST(NotifieeTest, NotifierCountsFollowWeakness) {
  auto a = Kiv::makePtr<Notifier>("a");
  auto b = Kiv::makePtr<Notifier>("b");
  auto n = Kiv::makePtr<Observer>(0);
  n->notifierIs(a);
  EXPECT_EQ(n->notifierRaw(), a.get());
  EXPECT_EQ(a->references(), 2u);
  n->notifierIs(a);  // the same notifier again: no second count
  EXPECT_EQ(a->references(), 2u);
  n->notifierIs(b);
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(b->references(), 2u);

  n->isWeakReferenceIs(true);  // drops the count on the current notifier
  EXPECT_EQ(b->references(), 1u);
  n->isWeakReferenceIs(true);
  EXPECT_EQ(b->references(), 1u);
  n->notifierIs(a);  // a weak notifiee takes no count
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(b->references(), 1u);
  n->isWeakReferenceIs(false);  // and takes one when it stops being weak
  EXPECT_EQ(a->references(), 2u);
  n->notifierIs(nullptr);
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(n->notifierRaw(), nullptr);

  // A strong notifiee keeps its notifier alive and lets go on destruction.
  n->notifierIs(a);
  Kiv::Entity* raw = a.get();
  a = nullptr;
  EXPECT_EQ(raw->references(), 1u);
  n = nullptr;  // destroys the notifier through the notifiee's count

  auto weak = Kiv::makePtr<Observer>(1);
  weak->isWeakReferenceIs(true);
  weak->notifierIs(b);
  weak = nullptr;  // a weak notifiee drops nothing
  EXPECT_EQ(b->references(), 1u);
}

TEST(NotifieeTest, ListRawOrderRemovalAndClear) {
  std::vector<Ptr<Observer>> o;
  for (int i = 0; i < 4; ++i) o.push_back(Kiv::makePtr<Observer>(i));
  Kiv::ListRaw<Observer> list;
  EXPECT_TRUE(list.empty());
  auto order = [&] {
    std::vector<int> tags;
    for (Observer* t = list.head(); t; t = Kiv::ListRaw<Observer>::next(t)) tags.push_back(t->tag_);
    return tags;
  };
  list.pushBack(o[1].get());
  list.pushBack(o[2].get());
  list.pushFront(o[0].get());
  EXPECT_EQ(order(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(list.count(), 3u);
  EXPECT_EQ(list.changeCount(), 3u);
  EXPECT_EQ(list.tail(), o[2].get());

  EXPECT_FALSE(list.remove(o[3].get()));  // not in the list: nothing changes
  EXPECT_EQ(list.changeCount(), 3u);
  EXPECT_TRUE(list.remove(o[2].get()));  // the tail
  EXPECT_EQ(list.tail(), o[1].get());
  list.pushBack(o[3].get());  // appends after the new tail
  EXPECT_EQ(order(), (std::vector<int>{0, 1, 3}));
  EXPECT_TRUE(list.remove(o[0].get()));  // the head
  EXPECT_TRUE(list.remove(o[3].get()));
  EXPECT_EQ(order(), (std::vector<int>{1}));
  EXPECT_EQ(list.head(), list.tail());
  EXPECT_TRUE(list.remove(o[1].get()));  // the last one
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.tail(), nullptr);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.changeCount(), 8u);

  for (auto& p : o) list.pushBack(p.get());
  std::vector<int> detached;
  list.clear([&](Observer* t) {
    EXPECT_EQ(t->kivListNext(), nullptr);
    detached.push_back(t->tag_);
  });
  EXPECT_EQ(detached, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.tail(), nullptr);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.changeCount(), 13u);
  for (auto& p : o) EXPECT_EQ(p->references(), 1u);  // the list holds no counts
}

// Walks a snapshot of n observers; visiting the observer with tag 1 removes
// and releases the observers with tags 2 and n-1, and adds a new one.
void walkWhileReleasing(int n) {
  SCOPED_TRACE(n);
  int destroyed = 0;
  std::vector<int> visited;
  Kiv::ListRaw<Observer> list;
  std::vector<Ptr<Observer>> owners;
  for (int i = 0; i < n; ++i) {
    owners.push_back(Kiv::makePtr<Observer>(i, &visited, &destroyed));
    list.pushBack(owners.back().get());
  }
  auto late = Kiv::makePtr<Observer>(100, &visited);
  owners[1]->onCall = [&] {
    for (int gone : {2, n - 1}) {
      list.remove(owners[gone].get());
      owners[gone] = nullptr;
    }
    list.pushBack(late.get());
  };
  Kiv::SnapshotIterator<Kiv::ListRaw<Observer>> it(list);
  for (; !it.done(); it.advance()) it->onThing();
  std::vector<int> expected;
  for (int i = 0; i < n - 1; ++i)
    if (i != 2) expected.push_back(i);
  EXPECT_EQ(visited, expected);
  EXPECT_EQ(destroyed, 2);  // released as the walk passed them
  for (auto& p : owners) EXPECT_TRUE(!p || p->references() == 1u);
}

TEST(NotifieeTest, SnapshotSkipsObserversReleasedDuringTheWalk) {
  walkWhileReleasing(Kiv::SnapshotIterator<Kiv::ListRaw<Observer>>::kInline);  // in the iterator
  walkWhileReleasing(Kiv::SnapshotIterator<Kiv::ListRaw<Observer>>::kInline + 4);  // on the heap
  walkWhileReleasing(4);
}

TEST(NotifieeTest, SnapshotKeepsTheCurrentObserverAliveUntilAdvance) {
  int destroyed = 0;
  Kiv::ListRaw<Observer> list;
  auto self = Kiv::makePtr<Observer>(0, nullptr, &destroyed);
  auto next = Kiv::makePtr<Observer>(1);
  list.pushBack(self.get());
  list.pushBack(next.get());
  Kiv::SnapshotIterator<Kiv::ListRaw<Observer>> it(list);
  list.remove(self.get());
  self = nullptr;  // released by its owner while being visited
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(it->tag_, 0);
  it.advance();
  EXPECT_EQ(destroyed, 1);
  ASSERT_FALSE(it.done());
  EXPECT_EQ(it->tag_, 1);
  it.advance();
  EXPECT_TRUE(it.done());
  EXPECT_EQ(next->references(), 1u);
}

TEST(NotifieeTest, NotifyAllIsolatesFailingObservers) {
  std::vector<int> visited;
  Kiv::ListRaw<Observer> list;
  std::vector<Ptr<Observer>> o;
  for (int i = 0; i < 3; ++i) {
    o.push_back(Kiv::makePtr<Observer>(i, &visited));
    list.pushBack(o.back().get());
  }
  o[0]->onCall = [] { throw std::runtime_error("first failed"); };
  o[1]->onCall = [] { throw 42; };
  Kiv::notifyAll(list, 261, [](Observer& obs) { obs.onThing(); });
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(o[0]->exceptionIds, (std::vector<Kiv::AttributeId>{261}));
  EXPECT_EQ(o[0]->exceptionTexts, (std::vector<std::string>{"first failed"}));
  EXPECT_EQ(o[1]->exceptionIds, (std::vector<Kiv::AttributeId>{261}));  // any exception, not only std ones
  EXPECT_EQ(o[1]->exceptionTexts, (std::vector<std::string>{"not a std::exception"}));
  EXPECT_TRUE(o[2]->exceptionIds.empty());
  for (auto& p : o) {
    EXPECT_EQ(p->depthSeen, 1u);  // a guard alive around each callback
    EXPECT_EQ(p->idSeen, 0u);
  }
  EXPECT_EQ(Kiv::Expect::depth(), 0u);

  // An exception from onNotificationException leaves the loop.
  visited.clear();
  o[1]->onException = [] { throw std::logic_error("handler failed"); };
  EXPECT_THROW(Kiv::notifyAll(list, 262, [](Observer& obs) { obs.onThing(); }), std::logic_error);
  EXPECT_EQ(visited, (std::vector<int>{0, 1}));
  EXPECT_EQ(Kiv::Expect::depth(), 0u);
  for (auto& p : o) EXPECT_EQ(p->references(), 1u);  // the snapshot was released

  Kiv::ListRaw<Observer> empty;
  bool called = false;
  Kiv::notifyAll(empty, 1, [&](Observer&) { called = true; });
  EXPECT_FALSE(called);
}

// An observer whose owner releases it during the loop is destroyed by the
// loop, outside the guard that the callbacks run in.
TEST(NotifieeTest, NotifyAllDestroysReleasedObserversOutsideTheGuard) {
  std::vector<int> visited;
  int destroyed = 0;
  unsigned depth = 99;
  Kiv::ListRaw<Observer> list;
  std::vector<Ptr<Observer>> o;
  for (int i = 0; i < 4; ++i) {
    o.push_back(Kiv::makePtr<Observer>(i, &visited, &destroyed));
    list.pushBack(o.back().get());
  }
  o[2]->depthAtDestruction = &depth;
  o[0]->onCall = [&] {
    list.remove(o[2].get());
    o[2] = nullptr;
  };
  Kiv::notifyAll(list, 1, [](Observer& obs) { obs.onThing(); });
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(depth, 0u);
  EXPECT_EQ(o[3]->depthSeen, 1u);
  EXPECT_EQ(Kiv::Expect::depth(), 0u);
}

TEST(NotifieeTest, ExpectGuardsNest) {
  EXPECT_EQ(Kiv::Expect::depth(), 0u);
  {
    Kiv::Expect outer(7);
    EXPECT_EQ(Kiv::Expect::depth(), 1u);
    EXPECT_EQ(Kiv::Expect::exceptionId(), 7u);
    {
      Kiv::Expect inner(9);
      EXPECT_EQ(Kiv::Expect::depth(), 2u);
      EXPECT_EQ(Kiv::Expect::exceptionId(), 9u);
    }
    EXPECT_EQ(Kiv::Expect::exceptionId(), 7u);
  }
  EXPECT_EQ(Kiv::Expect::depth(), 0u);
  EXPECT_EQ(Kiv::Expect::exceptionId(), 0u);
}

TEST(NotifieeTest, BitSetWidth) {
  Kiv_BitSet bits(0xFFFFFFFFu);  // bits beyond the width are dropped
  EXPECT_EQ(bits.value(), (1u << 27) - 1);
  bits.bitIs(26, false);
  EXPECT_FALSE(bits.bit(26));
  bits.bitIs(0, false);
  EXPECT_EQ(bits.value(), (1u << 26) - 2);
  EXPECT_EQ((Kiv_BitSet(0x3) & Kiv_BitSet(0x6)).value(), 0x2u);
  EXPECT_EQ((Kiv_BitSet(0x3) | Kiv_BitSet(0x6)).value(), 0x7u);
  EXPECT_EQ((~Kiv_BitSet(0)).value(), (1u << 27) - 1);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(static_cast<void>(bits.bit(27)), "Kiv/BitSet:[0-9]+: assertion");
  EXPECT_DEATH(bits.bitIs(27, true), "Kiv/BitSet:[0-9]+: assertion");
}

}  // namespace
