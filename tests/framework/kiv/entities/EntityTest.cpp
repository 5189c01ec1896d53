// Kiv::Entity: names, parents, attribute names, and entity references in
// text, resolved among the live entities.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Kiv/Entity.h"
#include "Kiv/KivType.h"
#include "Kiv/TextForm.h"
#include "tests/framework/kiv/core/AllocationCount.h"

namespace EntityTestTypes {

// The descriptor of a test entity type, "Test::NAME", derived from the
// framework's entity type and filed in the registry, where references look
// their type names up.
template <char const* kName>
struct TestType : Kiv::KivType {
  TestType() : KivType(kName, "Test", Kiv::Entity::_fwkType()) { typeNodeIs(this, fullName()); }
};
inline constexpr char kThing[] = "Thing", kOther[] = "Other", kLazy[] = "Lazy";

class Thing : public Kiv::Entity {
 public:
  explicit Thing(Kiv::Name name, std::function<void()> onDestroy = {})
      : Entity(std::move(name)), onDestroy_(std::move(onDestroy)) {}
  ~Thing() override {
    if (onDestroy_) onDestroy_();
  }
  static Kiv::KivType const* _fwkType() { return Kiv::staticType<TestType<kThing>>(); }
  Kiv::KivType const* fwkType() const override { return _fwkType(); }

 private:
  std::function<void()> onDestroy_;
};

class Other : public Kiv::Entity {
 public:
  using Entity::Entity;
  static Kiv::KivType const* _fwkType() { return Kiv::staticType<TestType<kOther>>(); }
  Kiv::KivType const* fwkType() const override { return _fwkType(); }
};

// Its descriptor is made on first use, and making it makes (and drops) an
// entity, as a registry that builds a prototype might.
struct LazyType : TestType<kLazy> {
  LazyType() { Kiv::makePtr<Other>("prototype"); }
};
class Lazy : public Kiv::Entity {
 public:
  using Entity::Entity;
  Kiv::KivType const* fwkType() const override { return Kiv::staticType<LazyType>(); }
};

}  // namespace EntityTestTypes

namespace {

using EntityTestTypes::Other;
using EntityTestTypes::Thing;
using Kiv::Ptr;
using Kiv::String8;

Ptr<Kiv::PtrInterface> resolve(String8 const& text) { return Kiv::strepToValue<Ptr<Thing>>(text); }

// The range error that parsing text as a reference to a Thing raises.
Kiv::RangeException resolveError(String8 const& text) {
  try {
    Kiv::strepToValue<Ptr<Thing>>(text);
  } catch (Kiv::RangeException const& e) {
    return e;
  }
  ADD_FAILURE() << "resolved " << text.view();
  return Kiv::RangeException("");
}

TEST(EntityTest, NamesParentsAndDefaults) {
  auto root = Kiv::makePtr<Thing>("root");
  EXPECT_EQ(root->name(), String8("root"));
  EXPECT_FALSE(root->parent());
  EXPECT_EQ(root->fullName(), String8("root"));
  EXPECT_EQ(root->uriPath(), String8("/root"));
  EXPECT_TRUE(root->parentAttr().empty());
  EXPECT_EQ(root->parentAttrId(), 0);
  EXPECT_FALSE(root->kivHasAttrLogInterface());

  int childGone = 0;
  auto child = Kiv::makePtr<Thing>("child", [&] { ++childGone; });
  child->parentIs(root);
  EXPECT_EQ(child->fullName(), String8("root/child"));
  EXPECT_EQ(child->uriPath(), String8("/root/child"));
  EXPECT_TRUE(child->parentAttr().empty());  // no attribute id: no name
  child->parentAttrIdIs(Kiv::Entity::kIsNondestructingId);
  EXPECT_EQ(child->parentAttr(), String8("isNondestructing"));
  auto grandchild = Kiv::makePtr<Other>("leaf");
  grandchild->handleParent(child);
  EXPECT_EQ(grandchild->fullName(), String8("root/child/leaf"));

  // A cycle is refused and changes nothing.
  for (Kiv::Entity* cyclic : {static_cast<Kiv::Entity*>(root.get()), static_cast<Kiv::Entity*>(child.get())}) {
    try {
      cyclic->parentIs(grandchild);
      ADD_FAILURE() << "cycle accepted";
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), "Entity::parent cycle not allowed");
    }
  }
  EXPECT_THROW(root->parentIs(root), Kiv::RangeException);
  EXPECT_FALSE(root->parent());
  EXPECT_EQ(child->parent().get(), root.get());
  EXPECT_EQ(grandchild->fullName(), String8("root/child/leaf"));

  // A child keeps its parent alive.
  Kiv::Entity* rawRoot = root.get();
  root = nullptr;
  EXPECT_EQ(child->parent().get(), rawRoot);
  EXPECT_EQ(rawRoot->references(), 1u);
  child = nullptr;
  EXPECT_EQ(childGone, 0);
  grandchild = nullptr;
  EXPECT_EQ(childGone, 1);

  Kiv::KivType const* base = Kiv::Entity::_fwkType();
  EXPECT_EQ(base->fullName(), String8("Kiv::Entity"));
  EXPECT_EQ(base->base(), nullptr);
  EXPECT_TRUE(base->isNondestructing());
  EXPECT_EQ(Kiv::makePtr<Kiv::Entity>("plain")->fwkType(), base);
  EXPECT_EQ(Thing::_fwkType()->fullName(), String8("Test::Thing"));
  EXPECT_EQ(Thing::_fwkType()->base(), base);
}

// Every level's full name is its parent's followed by one more name, built
// from the temporaries of a chain of +; deep trees must not multiply the
// string storage.
TEST(EntityTest, FullNameOfADeepTree) {
  std::vector<Ptr<Thing>> chain{Kiv::makePtr<Thing>("n0")};
  std::string expected = "n0";
  for (int i = 1; i < 200; ++i) {
    chain.push_back(Kiv::makePtr<Thing>(String8("n") + std::to_string(i)));
    chain.back()->parentIs(chain[chain.size() - 2]);
    expected += "/n" + std::to_string(i);
  }
  String8 full = chain.back()->fullName();
  EXPECT_EQ(full.view(), expected);
  EXPECT_LE(full.capacity(), 2 * full.length() + 16);
  EXPECT_EQ(resolve(Kiv::valueToStrep(chain.back().get())).get(), chain.back().get());
  // Children first, so that no parent is the last to go inside a
  // destructor chain two hundred deep.
  while (!chain.empty()) chain.pop_back();
}

TEST(EntityTest, AttributeStringOfFrameworkIds) {
  auto e = Kiv::makePtr<Thing>("attrs");
  std::pair<Kiv::AttributeId, char const*> cases[] = {
      {5, "zeroReferences"},   {6, "isNondestructing"}, {154, "kivHasAttrLogInterface"},
      {0, "attribute(0)"},     {258, "attribute(258)"}, {-258, "attribute(-258)"},
  };
  for (auto [id, name] : cases) EXPECT_EQ(e->attributeString(id), String8(name)) << id;
}

TEST(EntityTest, ReferencePrintsTypeAndFullName) {
  auto root = Kiv::makePtr<Thing>("it's");
  auto child = Kiv::makePtr<Thing>("child");
  child->parentIs(root);
  EXPECT_EQ(Kiv::valueToStrepOfRawPtr(root.get(), typeid(Kiv::Entity)).view(), R"(Entity('Test::Thing', 'it\'s'))");
  EXPECT_EQ(Kiv::valueToStrep<Kiv::Entity const>(child.get()).view(), R"(Entity('Test::Thing', 'it\'s/child'))");
  EXPECT_EQ(Kiv::valueToStrepOfRawPtr(nullptr, typeid(Kiv::Entity)).view(), "None");
  EXPECT_EQ(Kiv::valueToStrep(static_cast<Thing*>(nullptr)).view(), "None");

  auto notAnEntity = Kiv::makePtr<Kiv::KivType>("T", "", nullptr);
  try {
    Kiv::valueToStrepOfRawPtr(notAnEntity.get(), typeid(Kiv::Entity));
    FAIL() << "printed";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "cannot print a reference to an object that is not a typed entity");
  }
}

TEST(EntityTest, ReferenceResolvesAmongLiveEntities) {
  auto thing = Kiv::makePtr<Thing>("resolved");
  auto other = Kiv::makePtr<Other>("resolved");  // same name, another type
  String8 text = Kiv::valueToStrep(thing.get());
  Ptr<Kiv::PtrInterface> found = resolve(text);
  EXPECT_EQ(found.get(), thing.get());
  EXPECT_EQ(thing->references(), 2u);
  EXPECT_EQ(resolve("Entity(  'Test::Thing' ,'resolved'  )").get(), thing.get());
  EXPECT_FALSE(resolve("None"));
  EXPECT_EQ(Kiv::strepToValue<Ptr<Other>>(Kiv::valueToStrep(other.get())).get(), other.get());
  EXPECT_EQ(Kiv::strepToValue<Ptr<Kiv::Entity>>(text).get(), thing.get());

  // A name with "/" in it and a child whose full name reads the same are
  // told apart by nothing: the reference is ambiguous.
  auto slashed = Kiv::makePtr<Thing>("p/q");
  EXPECT_EQ(resolve("Entity('Test::Thing', 'p/q')").get(), slashed.get());
  auto p = Kiv::makePtr<Thing>("p");
  auto q = Kiv::makePtr<Thing>("q");
  q->parentIs(p);
  EXPECT_STREQ(resolveError("Entity('Test::Thing', 'p/q')").what(),
               "ambiguous entity reference: more than one Test::Thing named 'p/q'");
  slashed = nullptr;
  EXPECT_EQ(resolve("Entity('Test::Thing', 'p/q')").get(), q.get());
  EXPECT_EQ(resolve("Entity('Test::Thing', 'p')").get(), p.get());
  EXPECT_EQ(p->references(), 2u);  // q's parent pointer and ours: no count leaked
}

TEST(EntityTest, ReferenceErrors) {
  auto twin1 = Kiv::makePtr<Thing>("twin");
  auto twin2 = Kiv::makePtr<Thing>("twin");
  auto other = Kiv::makePtr<Other>("other");
  auto dying = Kiv::makePtr<Thing>("dying");
  String8 dyingText = Kiv::valueToStrep(dying.get());
  dying = nullptr;

  struct Case {
    String8 text;
    char const* message;
    long long column;
  } cases[] = {
      {"Entity('Test::Thing', 'ghost')", "no entity Test::Thing named 'ghost'", 0},
      {dyingText, "no entity Test::Thing named 'dying'", 0},
      {"Entity('Test::Thing', 'twin')", "ambiguous entity reference: more than one Test::Thing named 'twin'", 0},
      {"Entity('Test::Nothing', 'twin')", "no entity Test::Nothing named 'twin'", 0},
      {"Entity('Test::Other', 'other')", "cannot convert reference to EntityTestTypes::Thing", 0},
      {"Entity('Test::Thing' 'twin')", "expected \",\"", 21},
      {"Entity('Test::Thing', 'twin'", "expected \")\"", 28},
      {"entity('Test::Thing', 'twin')", "expected \"Entity(\"", 0},
      // No text stands for an address.
      {"0x7ffc0000", "expected \"Entity(\"", 0},
      {"Entity(140737488355328)", "expected a quoted string", 7},
      {"Entity('Test::Thing', '0x7ffc0000')", "no entity Test::Thing named '0x7ffc0000'", 0},
      // White space after a reference belongs to it; anything else is junk.
      {"None  x", "junk at column 6 deserializing None  x", 6},
      {"Entity('Test::Thing', 'ghost') x", "no entity Test::Thing named 'ghost'", 0},
      {"Entity('Test::Other', 'other') x", "cannot convert reference to EntityTestTypes::Thing", 0},
  };
  for (Case const& c : cases) {
    Kiv::RangeException e = resolveError(c.text);
    EXPECT_STREQ(e.what(), c.message) << c.text.view();
    EXPECT_EQ(e.column(), c.column) << c.text.view();
  }
  EXPECT_EQ(twin1->references(), 1u);  // failed look-ups leak no counts
  EXPECT_EQ(twin2->references(), 1u);
  EXPECT_EQ(other->references(), 1u);

  // A reference inside a longer text points at its own start.
  String8 framed("x = Entity('Test::Other', 'other')");
  Kiv::TextPos current = framed.iteratorConst(4);
  try {
    Kiv::sequenceToValue<Ptr<Thing>>(current, framed.end());
    FAIL() << "converted";
  } catch (Kiv::RangeException const& e) {
    EXPECT_EQ(e.column(), 4);
  }
  current = framed.iteratorConst(4);
  EXPECT_EQ(Kiv::sequenceToValue<Ptr<Other>>(current, framed.end()).get(), other.get());
  EXPECT_TRUE(current == framed.end());
}

// A name may contain "/", so every "/" of a reference is a place where the
// entity's own name may start. Trying them must not copy the rest of the
// text each time: the look-up of a long reference allocates a few blocks,
// not one per "/".
TEST(EntityTest, LongReferencesResolveWithoutWorkPerSlash) {
  auto leaf = Kiv::makePtr<Thing>("a");
  std::string path;
  for (int i = 0; i < 20000; ++i) path += "a/";
  path += "a";
  String8 text = String8("Entity('Test::Thing', '") + path + "')";
  std::uint64_t before = Kiv::testing::allocationsOnThisThread();
  EXPECT_STREQ(resolveError(text).what(), ("no entity Test::Thing named '" + path + "'").c_str());
  // The text read into a string, the message and the exception: nowhere
  // near one per "/".
  EXPECT_LT(Kiv::testing::allocationsOnThisThread() - before, 100u);

  // The same with a real chain: the child is found among the names that end
  // the text.
  auto root = Kiv::makePtr<Thing>("r/s");
  auto mid = Kiv::makePtr<Thing>("t");
  auto child = Kiv::makePtr<Thing>("a");
  mid->parentIs(root);
  child->parentIs(mid);
  EXPECT_EQ(resolve("Entity('Test::Thing', 'r/s/t/a')").get(), child.get());
  EXPECT_EQ(resolve("Entity('Test::Thing', 'a')").get(), leaf.get());
}

TEST(EntityTest, DyingEntityIsNotHandedOut) {
  // The destructor of the entity looks itself up: its count is already zero,
  // so it must not be found (and so not revived).
  bool found = true;
  String8 message;
  auto t = Kiv::makePtr<Thing>("selfish", [&] {
    try {
      found = bool(Kiv::strepToValue<Ptr<Thing>>("Entity('Test::Thing', 'selfish')"));
    } catch (Kiv::RangeException const& e) {
      found = false;
      message = e.text();
    }
  });
  t = nullptr;
  EXPECT_FALSE(found);
  EXPECT_EQ(message, String8("no entity Test::Thing named 'selfish'"));
}

TEST(EntityTest, LookUpRunsNoEntityCodeUnderItsLock) {
  // The first fwkType() call on this entity happens inside the look-up and
  // makes and destroys an entity, which enters and leaves the live table.
  auto lazy = Kiv::makePtr<EntityTestTypes::Lazy>("lazy");
  Ptr<Kiv::Entity> found = Kiv::strepToValue<Ptr<Kiv::Entity>>("Entity('Test::Lazy', 'lazy')");
  EXPECT_EQ(found.get(), lazy.get());
}

TEST(EntityTest, LookUpsRaceWithDestructionSafely) {
  // Each round makes entities named alike, then their owners let go of them
  // on some threads while other threads resolve that name. A look-up may take
  // the last reference of an entity whose owner lets go meanwhile; dropping
  // it then destroys the entity, which must not happen while the table of
  // live entities is locked. (Entities are made between rounds: an entity
  // must be fully constructed before another thread resolves its name.)
  constexpr int kRounds = 300, kOwners = 2, kLookers = 2, kPerOwner = 16;
  std::barrier sync(kOwners + kLookers + 1);
  std::vector<std::vector<Ptr<Thing>>> held(kOwners);
  std::atomic<int> alive{0};
  std::vector<std::thread> threads;
  for (int o = 0; o < kOwners; ++o)
    threads.emplace_back([&, o] {
      for (int r = 0; r < kRounds; ++r) {
        sync.arrive_and_wait();
        for (auto& p : held[o]) {
          p = nullptr;
          --alive;
          std::this_thread::yield();
        }
        sync.arrive_and_wait();
      }
    });
  for (int l = 0; l < kLookers; ++l)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        sync.arrive_and_wait();
        while (alive > 0) {
          try {
            Kiv::strepToValue<Ptr<Thing>>("Entity('Test::Thing', 'racer')");
          } catch (Kiv::RangeException const&) {
          }
        }
        sync.arrive_and_wait();
      }
    });
  for (int r = 0; r < kRounds; ++r) {
    for (auto& h : held) h.assign(kPerOwner, nullptr);
    for (auto& h : held)
      for (auto& p : h) p = Kiv::makePtr<Thing>("racer");
    alive = kOwners * kPerOwner;
    sync.arrive_and_wait();
    sync.arrive_and_wait();
  }
  for (auto& t : threads) t.join();
  EXPECT_THROW(resolve("Entity('Test::Thing', 'racer')"), Kiv::RangeException);
}

}  // namespace
