// Counted objects: the reference word, Kiv::Ptr, destruction on the last
// release, and the sized allocator behind Kiv::VFPtrInterface.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "Kiv/Counting.h"
#include "Kiv/Exception.h"
#include "Kiv/MemPool.h"
#include "Kiv/Notifiee.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace {

using Kiv::PtrInterface;

// Counts its destructions and records what tryNewRef said while dying.
class Counted : public Kiv::VFPtrInterface {
 public:
  explicit Counted(int* destroyed, bool* refWhileDying = nullptr) : destroyed_(destroyed), refWhileDying_(refWhileDying) {}
  ~Counted() override {
    ++*destroyed_;
    if (refWhileDying_) *refWhileDying_ = tryNewRef();
  }

 private:
  int* destroyed_;
  bool* refWhileDying_;
};

class Derived : public Counted {
 public:
  using Counted::Counted;
};

class Unrelated : public Kiv::VFPtrInterface {};

TEST(PtrInterfaceTest, ReferenceWordLayout) {
  int destroyed = 0;
  auto* raw = new Counted(&destroyed);
  EXPECT_EQ(raw->referenceWord(), 1u);
  EXPECT_EQ(raw->references(), 1u);
  EXPECT_FALSE(raw->isNondestructing());
  raw->deleteRef();
  EXPECT_EQ(destroyed, 1);

  auto notifiee = Kiv::makePtr<PtrInterface::NotifieeConst>();
  EXPECT_EQ(notifiee->referenceWord(), 0x20000001u);
  EXPECT_EQ(notifiee->references(), 1u);
  Kiv::Ptr<PtrInterface::NotifieeConst> second = notifiee;
  EXPECT_EQ(notifiee->referenceWord(), 0x20000002u);
}

TEST(PtrInterfaceTest, StaticMarkerKeepsTheCountAndNeverDestroys) {
  int destroyed = 0;
  auto obj = Kiv::makePtr<Counted>(&destroyed);
  Kiv::Ptr<Counted> a = obj, b = obj;  // count 3
  obj->isNondestructingIs(true);
  EXPECT_TRUE(obj->isNondestructing());
  EXPECT_EQ(obj->referenceWord(), 0x1F000003u);
  obj->isNondestructingIs(true);  // already static: no change
  EXPECT_EQ(obj->referenceWord(), 0x1F000003u);
  obj->newRef();
  EXPECT_TRUE(obj->tryNewRef());
  EXPECT_EQ(obj->references(), 5u);
  for (int i = 0; i < 8; ++i) obj->deleteRef();  // more releases than references
  EXPECT_EQ(obj->referenceWord(), 0x1F000000u) << "the count stops at zero";
  EXPECT_EQ(destroyed, 0);
  for (int i = 0; i < 3; ++i) obj->newRef();  // the three Ptrs' counts again

  obj->isNondestructingIs(false);
  EXPECT_FALSE(obj->isNondestructing());
  EXPECT_EQ(obj->referenceWord(), 3u);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(destroyed, 0);
  obj = nullptr;
  EXPECT_EQ(destroyed, 1);
}

// No sequence of marker changes and copies frees an object that is still
// referenced, or leaves one alive once the last reference is gone.
TEST(PtrInterfaceTest, StaticMarkerAndCopiesInAnyOrder) {
  struct Case {
    char const* what;
    std::function<void(Kiv::Ptr<Counted>& obj, std::vector<Kiv::Ptr<Counted>>& copies)> steps;
  } cases[] = {
      {"copied while static, marker cleared, copy dropped",
       [](auto& obj, auto& copies) {
         obj->isNondestructingIs(true);
         copies.push_back(obj);
         obj->isNondestructingIs(false);
         copies.clear();
       }},
      {"copied before, dropped while static",
       [](auto& obj, auto& copies) {
         copies.push_back(obj);
         obj->isNondestructingIs(true);
         copies.clear();
         obj->isNondestructingIs(false);
       }},
      {"copied while static, marker cleared, set again, copy dropped",
       [](auto& obj, auto& copies) {
         obj->isNondestructingIs(true);
         copies.assign(3, obj);
         obj->isNondestructingIs(false);
         obj->isNondestructingIs(true);
         copies.pop_back();
         obj->isNondestructingIs(false);
         copies.clear();
       }},
      {"moved and reassigned while static",
       [](auto& obj, auto& copies) {
         obj->isNondestructingIs(true);
         copies.push_back(obj);
         Kiv::Ptr<Counted> moved = std::move(copies.back());
         copies.back() = moved;
         moved = nullptr;
         obj->isNondestructingIs(false);
         copies.clear();
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    int destroyed = 0;
    auto obj = Kiv::makePtr<Counted>(&destroyed);
    std::vector<Kiv::Ptr<Counted>> copies;
    c.steps(obj, copies);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(obj->referenceWord(), 1u);
    obj = nullptr;
    EXPECT_EQ(destroyed, 1);
  }

  // Every reference dropped while static: the object stays, and clearing the
  // marker does not free it under the plain pointer that clears it; the next
  // reference taken and dropped does.
  int destroyed = 0;
  Counted* raw = new Counted(&destroyed);
  raw->isNondestructingIs(true);
  raw->deleteRef();
  EXPECT_EQ(destroyed, 0);
  raw->isNondestructingIs(false);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(raw->referenceWord(), 0u);
  Kiv::Ptr<Counted>{raw};
  EXPECT_EQ(destroyed, 1);
}

// A count too large for the 24 bits that the static marker leaves pins the
// object: it stays non-destructing for good and is never freed.
TEST(PtrInterfaceTest, StaticMarkerPinsACountBeyondItsWidth) {
  int destroyed = 0;
  static Counted* const pinned = new Counted(&destroyed);  // reachable: never a leak
  constexpr std::uint32_t kFull = 0x00FFFFFFu;
  for (std::uint32_t i = 0; i < kFull; ++i) pinned->newRef();  // count 2^24
  pinned->isNondestructingIs(true);
  EXPECT_EQ(pinned->referenceWord(), 0x1F000000u | kFull);
  pinned->isNondestructingIs(false);
  EXPECT_TRUE(pinned->isNondestructing()) << "the true count is no longer known";
  for (int i = 0; i < 10; ++i) pinned->deleteRef();
  pinned->newRef();
  EXPECT_EQ(pinned->referenceWord(), 0x1F000000u | kFull);

  // Reaching the limit while static pins as well.
  auto obj = Kiv::makePtr<Counted>(&destroyed);
  obj->isNondestructingIs(true);
  static Counted* const grown = obj.get();
  for (std::uint32_t i = 1; i < kFull + 5; ++i) grown->newRef();
  EXPECT_EQ(grown->referenceWord(), 0x1F000000u | kFull);
  obj = nullptr;
  grown->isNondestructingIs(false);
  EXPECT_TRUE(grown->isNondestructing());
  EXPECT_EQ(destroyed, 0);
}

// The release that the notification loop makes between two callbacks: it
// drops a reference unless it is the last one, and never destroys.
TEST(PtrInterfaceTest, DeleteRefUnlessLastLeavesTheLastReferenceAndTheMarkers) {
  constexpr std::uint32_t kStatic = PtrInterface::kStaticMarker;
  constexpr std::uint32_t kPinned = kStatic | 0x00FFFFFFu;
  struct Case {
    char const* what;
    std::uint32_t before;
    bool dropped;
    std::uint32_t after;
  };
  Case const cases[] = {
      {"the last reference", 1u, false, 1u},
      {"one of three", 3u, true, 2u},
      {"one of two, marked for deletion", PtrInterface::kMarkedForDeletion | 2u, true,
       PtrInterface::kMarkedForDeletion | 1u},
      {"a notifiee's last", PtrInterface::kNotifieeMarker | 1u, false, PtrInterface::kNotifieeMarker | 1u},
      {"a notifiee's one of two", PtrInterface::kNotifieeMarker | 2u, true, PtrInterface::kNotifieeMarker | 1u},
      {"a non-destructing object's last", kStatic | 1u, false, kStatic | 1u},
      {"a non-destructing object's one of two", kStatic | 2u, true, kStatic | 1u},
      {"a non-destructing object at zero", kStatic, true, kStatic},
      {"a pinned object", kPinned, true, kPinned},
      {"a pinned object marked for deletion", PtrInterface::kMarkedForDeletion | kPinned, true,
       PtrInterface::kMarkedForDeletion | kPinned},
  };
  // A word set directly, through the constructor that notifiees use.
  struct Word : Kiv::PtrInterface {
    explicit Word(std::uint32_t w) : PtrInterface(w) {}
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Word w(c.before);
    EXPECT_EQ(w.deleteRefUnlessLast(), c.dropped);
    EXPECT_EQ(w.referenceWord(), c.after);
  }
}

// Releases that stop short of the last reference, from several threads at
// once, beside copies of counted pointers, on a destructible object, a
// non-destructing one and a pinned one: no update is lost or doubled, and
// neither marker moves.
TEST(PtrInterfaceTest, DeleteRefUnlessLastCountsRightAcrossThreads) {
  int destroyed = 0;
  auto plain = Kiv::makePtr<Counted>(&destroyed);
  auto nondestructing = Kiv::makePtr<Counted>(&destroyed);
  nondestructing->isNondestructingIs(true);
  static Counted* const pinned = new Counted(&destroyed);  // reachable: never a leak
  for (std::uint32_t i = 0; i < 0x00FFFFFFu; ++i) pinned->newRef();
  pinned->isNondestructingIs(true);
  std::uint32_t const pinnedWord = pinned->referenceWord();
  ASSERT_EQ(pinnedWord, PtrInterface::kStaticMarker | 0x00FFFFFFu);

  auto churn = [&] {
    for (int i = 0; i < 20000; ++i) {
      for (PtrInterface const* o : {static_cast<PtrInterface const*>(plain.get()),
                                    static_cast<PtrInterface const*>(nondestructing.get()),
                                    static_cast<PtrInterface const*>(pinned)}) {
        o->newRef();
        Kiv::Ptr<PtrInterface const> copy(o);
        EXPECT_TRUE(o->deleteRefUnlessLast()) << "another reference is held";
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(churn);
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain->referenceWord(), 1u);
  EXPECT_EQ(nondestructing->referenceWord(), PtrInterface::kStaticMarker | 1u);
  EXPECT_EQ(pinned->referenceWord(), pinnedWord);
  EXPECT_FALSE(plain->deleteRefUnlessLast());
  plain = nullptr;
  EXPECT_EQ(destroyed, 1);
  nondestructing->isNondestructingIs(false);
  nondestructing = nullptr;
  EXPECT_EQ(destroyed, 2);
}

TEST(PtrInterfaceTest, NotifieeKeepsItsMarkerAcrossStaticRoundTrip) {
  auto n = Kiv::makePtr<PtrInterface::NotifieeConst>();
  n->isNondestructingIs(true);
  EXPECT_EQ(n->referenceWord() >> 24, 0x1Fu);
  n->isNondestructingIs(false);
  EXPECT_EQ(n->referenceWord(), 0x20000001u);
}

// The static test looks only at the five marker bits: a static object marked
// for deletion (a collection member swept by a transfer, say) stays static
// and keeps its true count, and clearing either flag leaves the other.
TEST(PtrInterfaceTest, AStaticObjectMarkedForDeletionStaysStatic) {
  int destroyed = 0;
  auto obj = Kiv::makePtr<Counted>(&destroyed);
  obj->isNondestructingIs(true);
  obj->kivMarkedForDeletionIs(true);
  EXPECT_TRUE(obj->isNondestructing());
  EXPECT_EQ(obj->referenceWord(), 0x9F000001u);
  {
    Kiv::Ptr<Counted> copy = obj;
    EXPECT_EQ(obj->references(), 2u);
  }
  EXPECT_EQ(obj->references(), 1u);
  EXPECT_EQ(destroyed, 0);
  obj->kivMarkedForDeletionIs(false);
  EXPECT_TRUE(obj->isNondestructing());
  obj->isNondestructingIs(false);
  EXPECT_FALSE(obj->isNondestructing());
  obj->kivMarkedForDeletionIs(true);
  EXPECT_FALSE(obj->isNondestructing());
  obj->kivMarkedForDeletionIs(false);
  obj = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(PtrInterfaceTest, MarkedForDeletionBitLeavesTheCountAlone) {
  int destroyed = 0;
  auto obj = Kiv::makePtr<Counted>(&destroyed);
  obj->kivMarkedForDeletionIs(true);
  EXPECT_TRUE(obj->kivMarkedForDeletion());
  EXPECT_EQ(obj->referenceWord(), 0x80000001u);
  EXPECT_EQ(obj->references(), 1u);
  EXPECT_FALSE(obj->isNondestructing());
  {
    Kiv::Ptr<Counted> copy = obj;
    EXPECT_EQ(obj->referenceWord(), 0x80000002u);
  }
  obj->kivMarkedForDeletionIs(false);
  EXPECT_EQ(obj->referenceWord(), 1u);
  obj->kivMarkedForDeletionIs(true);
  obj = nullptr;  // still destroyed by counting with the flag set
  EXPECT_EQ(destroyed, 1);
}

TEST(PtrInterfaceTest, PtrCopyMoveAdoptAndAssignment) {
  int destroyed = 0;
  auto* raw = new Counted(&destroyed);
  Kiv::Ptr<Counted> adopted(raw, Kiv::adoptRef);
  EXPECT_EQ(raw->references(), 1u);
  {
    Kiv::Ptr<Counted> taken(raw);  // from a raw pointer: a new reference
    EXPECT_EQ(raw->references(), 2u);
    Kiv::Ptr<Counted> copy = taken;
    EXPECT_EQ(raw->references(), 3u);
    Kiv::Ptr<Counted> moved = std::move(copy);
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(raw->references(), 3u);
    Kiv::Ptr<Counted>& alias = moved;
    moved = alias;  // self-assignment keeps the reference
    EXPECT_EQ(raw->references(), 3u);
    moved = std::move(alias);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(raw->references(), 3u);
    Kiv::Ptr<PtrInterface> base = taken;  // converting copy
    EXPECT_EQ(raw->references(), 4u);
    Kiv::Ptr<PtrInterface> baseMoved = std::move(taken);  // converting move
    EXPECT_EQ(raw->references(), 4u);
    EXPECT_TRUE(base == baseMoved);
    EXPECT_TRUE(base == adopted);
    PtrInterface* released = base.release();
    EXPECT_FALSE(base);
    EXPECT_EQ(raw->references(), 4u);
    released->deleteRef();
  }
  EXPECT_EQ(raw->references(), 1u);
  EXPECT_EQ(destroyed, 0);

  int otherDestroyed = 0;
  adopted = Kiv::makePtr<Counted>(&otherDestroyed);  // reassignment drops the old object
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(adopted->references(), 1u);
  adopted = nullptr;
  EXPECT_TRUE(adopted == nullptr);
  EXPECT_TRUE(!adopted);
  EXPECT_EQ(otherDestroyed, 1);
}

TEST(PtrInterfaceTest, PtrCastAndValidPtr) {
  int destroyed = 0;
  Kiv::Ptr<PtrInterface> base = Kiv::makePtr<Derived>(&destroyed);
  Kiv::Ptr<Counted> asCounted = Kiv::ptrCast<Counted>(base);
  ASSERT_TRUE(asCounted);
  EXPECT_EQ(base->references(), 2u);
  Kiv::Ptr<Unrelated> wrong = Kiv::ptrCast<Unrelated>(base);
  EXPECT_FALSE(wrong);
  EXPECT_EQ(base->references(), 2u);
  EXPECT_FALSE(Kiv::ptrCast<Counted>(Kiv::Ptr<PtrInterface>()));

  EXPECT_EQ(Kiv::validPtr(asCounted).get(), asCounted.get());
  try {
    Kiv::validPtr(wrong);
    FAIL() << "no exception";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
  base = nullptr;
  asCounted = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(PtrInterfaceTest, DestroyedExactlyOnceAndNeverRevivedWhileDying) {
  int destroyed = 0;
  bool refWhileDying = true;
  auto obj = Kiv::makePtr<Counted>(&destroyed, &refWhileDying);
  EXPECT_TRUE(obj->tryNewRef());
  EXPECT_EQ(obj->references(), 2u);
  obj->deleteRef();
  std::vector<Kiv::Ptr<Counted>> copies(10, obj);
  obj = nullptr;
  copies.resize(1);
  EXPECT_EQ(destroyed, 0);
  copies.clear();
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(refWhileDying);  // a count of zero is final
}

TEST(PtrInterfaceTest, CountingIsAtomicAcrossThreads) {
  int destroyed = 0;
  auto obj = Kiv::makePtr<Counted>(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([obj] {
      for (int i = 0; i < 20000; ++i) {
        Kiv::Ptr<Counted> copy = obj;
        Kiv::Ptr<Counted> moved = std::move(copy);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(obj->references(), 1u);
  obj = nullptr;
  EXPECT_EQ(destroyed, 1);
}

// Counts taken without atomic operations while the process has one thread
// must stay right when a second thread starts and both then count the same
// objects atomically. ctest runs every test in a process of its own, so the
// process starts with one thread here; run among other tests that have
// started threads, the plain path cannot be reached and the test is skipped.
TEST(PtrInterfaceTest, CountsStayRightAcrossTheStartOfASecondThread) {
  if (!Kiv::singleThreaded()) GTEST_SKIP() << "the process has already started a thread";
  int destroyed = 0;
  auto obj = Kiv::makePtr<Counted>(&destroyed);
  // The text's block has room for an append in place, which it makes only
  // while its count is exactly one.
  Kiv::String8 text("counted text");
  text += "!";
  ASSERT_GT(text.capacity(), text.length());
  std::vector<Kiv::Ptr<Counted>> held(100, obj);
  std::vector<Kiv::String8> texts(100, text);
  ASSERT_TRUE(Kiv::singleThreaded());
  EXPECT_EQ(obj->references(), 101u);

  auto churn = [&obj, &text] {
    for (int i = 0; i < 20000; ++i) {
      Kiv::Ptr<Counted> copy = obj;
      Kiv::String8 t = text;
      Kiv::String8 moved = std::move(t);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back(churn);
  EXPECT_FALSE(Kiv::singleThreaded());
  churn();
  // Drop the plainly counted copies while the other threads count.
  held.clear();
  texts.clear();
  for (auto& t : threads) t.join();

  EXPECT_EQ(obj->references(), 1u);
  obj = nullptr;
  EXPECT_EQ(destroyed, 1);
  char const* bytes = text.charPtr();
  text += "?";
  EXPECT_EQ(text.charPtr(), bytes) << "the text's count is not back at one";
  EXPECT_EQ(text.view(), "counted text!?");
}

template <std::size_t N>
class Sized : public Kiv::VFPtrInterface {
 public:
  explicit Sized(unsigned char fill) { std::memset(payload, fill, N); }
  bool intact(unsigned char fill) const {
    for (unsigned char c : payload)
      if (c != fill) return false;
    return true;
  }
  unsigned char payload[N];
};

template <std::size_t N>
void allocateAndCheck() {
  SCOPED_TRACE(N);
  std::uint64_t before = Kiv::KivMemPool::allocationsOnThisThread();
  std::vector<Kiv::Ptr<PtrInterface>> objects;
  for (int i = 0; i < 300; ++i) objects.push_back(Kiv::makePtr<Sized<N>>(static_cast<unsigned char>(i)));
  EXPECT_EQ(Kiv::KivMemPool::allocationsOnThisThread() - before, 300u);
  for (int i = 0; i < 300; ++i) {
    auto* s = static_cast<Sized<N>*>(objects[i].get());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s) % alignof(std::max_align_t), 0u);
    ASSERT_TRUE(s->intact(static_cast<unsigned char>(i))) << "object " << i << " overlaps another";
  }
  // Release through the base pointer: the sized delete must get the dynamic
  // size, or the block would land in the wrong size class and be handed out
  // again overlapping another object.
  for (std::size_t i = 0; i < objects.size(); i += 2) objects[i] = nullptr;
  for (std::size_t i = 0; i < objects.size(); i += 2)
    objects[i] = Kiv::makePtr<Sized<N>>(static_cast<unsigned char>(i));
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(static_cast<Sized<N>*>(objects[i].get())->intact(static_cast<unsigned char>(i))) << i;
}

TEST(PtrInterfaceTest, SizedAllocationOfManySizes) {
  allocateAndCheck<1>();
  allocateAndCheck<8>();
  allocateAndCheck<24>();
  allocateAndCheck<100>();
  allocateAndCheck<496>();  // the largest pooled size class
  allocateAndCheck<512>();  // past it: from the global allocator
  allocateAndCheck<4000>();
  static_assert(sizeof(Sized<496>) <= Kiv::KivMemPool::kMaxPooled);
  static_assert(sizeof(Sized<496>) > Kiv::KivMemPool::kMaxPooled - Kiv::KivMemPool::kGranule);
  static_assert(sizeof(Sized<512>) > Kiv::KivMemPool::kMaxPooled);
}

TEST(PtrInterfaceTest, MemPoolDirectAndAcrossThreads) {
  std::uint64_t before = Kiv::KivMemPool::allocationsOnThisThread();
  std::vector<std::pair<void*, std::size_t>> blocks;
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 511u, 512u, 513u, 70000u}) {
    void* p = Kiv::KivMemPool::alloc(size);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, size);
    blocks.emplace_back(p, size);
  }
  EXPECT_EQ(Kiv::KivMemPool::allocationsOnThisThread() - before, blocks.size());
  for (auto [p, size] : blocks) Kiv::KivMemPool::free(p, size);
  Kiv::KivMemPool::free(nullptr, 16);

  // Made on one thread, released on another; each thread counts only its own.
  int destroyed = 0;
  std::vector<Kiv::Ptr<PtrInterface>> made;
  std::uint64_t here = Kiv::KivMemPool::allocationsOnThisThread();
  std::thread maker([&] {
    for (int i = 0; i < 100; ++i) made.push_back(Kiv::makePtr<Counted>(&destroyed));
    EXPECT_EQ(Kiv::KivMemPool::allocationsOnThisThread(), 100u);
  });
  maker.join();
  EXPECT_EQ(Kiv::KivMemPool::allocationsOnThisThread(), here);
  made.clear();
  EXPECT_EQ(destroyed, 100);
  auto again = Kiv::makePtr<Counted>(&destroyed);
  EXPECT_EQ(Kiv::KivMemPool::allocationsOnThisThread(), here + 1);
}

// A thread's free blocks outlive it: the next thread that needs blocks of
// that size takes them instead of carving a new slab.
TEST(PtrInterfaceTest, MemPoolKeepsTheBlocksOfExitedThreads) {
  if (!Kiv::KivMemPool::pools()) GTEST_SKIP() << "sanitizer build: blocks are not pooled";
  constexpr std::size_t kSize = 344;  // a size class no other test of this program uses
  auto churn = [] {
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(Kiv::KivMemPool::alloc(kSize));
    for (void* p : blocks) Kiv::KivMemPool::free(p, kSize);
  };
  std::thread(churn).join();
  std::int64_t held = Kiv::KivMemPool::heldBytes();
  std::thread(churn).join();
  EXPECT_EQ(Kiv::KivMemPool::heldBytes(), held);
}

}  // namespace
