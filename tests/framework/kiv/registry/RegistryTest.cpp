// The framework's registry: type flags, the name-keyed attribute table, the
// introspection flags, the reactor, the registry of types by full name, and
// the builtin descriptors with their generic interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "Kiv/Builtin.h"
#include "Kiv/Entity.h"
#include "Kiv/GenericIf.h"
#include "Kiv/HashMapGeneric.h"
#include "Kiv/IntrospectionReactor.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"

namespace {

using Kiv::KivAttr;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::String8;

// Counts the calls of the flags hook.
struct CountingType : KivType {
  CountingType() : KivType("Counting", "Test", nullptr) {}
  int writes = 0;
  // The override only counts and leaves the flags alone, so the test reads those separately
  // through typeFlags().
  void typeFlagsDoEmbeddedWriteConstraints() override { ++writes; }
};

// The steps run in order on one descriptor, so each expected value includes the effect of all the
// steps before it.
TEST(Registry, TypeFlagSettersCallTheHookOncePerChange) {
  auto t = Kiv::makePtr<CountingType>();
  struct Step {
    // A pointer to member lets one loop drive four different setters.
    void (KivType::*set)(bool);
    bool value;
    // This is the running total of hook calls, not the number for this step: an unchanged value
    // repeats the previous total.
    int writes;
    // These are the two flag words after the step. For example, isValue gives 0x1 and isEnumType
    // adds 0x10, making 0x11. Clearing isEntity takes 0x08000000 out of 0x28000000 and leaves
    // 0x20000000.
    std::uint32_t first, second;
  } steps[] = {
      {&KivType::isValueIs, true, 1, 0x1, 0},
      {&KivType::isValueIs, true, 1, 0x1, 0},  // unchanged: no call
      {&KivType::isEnumTypeIs, true, 2, 0x11, 0},
      {&KivType::isEntityIs, true, 3, 0x11, 0x08000000},
      {&KivType::hasGenericIfSupportIs, true, 4, 0x11, 0x28000000},
      {&KivType::isValueIs, false, 5, 0x10, 0x28000000},
      {&KivType::isEntityIs, false, 6, 0x10, 0x20000000},
      {&KivType::isEntityIs, false, 6, 0x10, 0x20000000},
  };
  for (auto const& s : steps) {
    (t.get()->*s.set)(s.value);
    EXPECT_EQ(t->writes, s.writes);
    EXPECT_EQ(t->typeFlags().first, s.first);
    EXPECT_EQ(t->typeFlags().second, s.second);
  }
  EXPECT_TRUE(t->isEnumType());
  EXPECT_TRUE(t->hasGenericIfSupport());
}

// A constraint that is not a KivAttr, used to show that attr() looks at the kind of what it finds
// and not just at the name.
struct Note : Kiv::KivConstraint {
  using KivConstraint::KivConstraint;
};

TEST(Registry, AttributeTableByReversedHash) {
  auto t = Kiv::makePtr<CountingType>();
  KivAttr* table = t->typeAttr();
  EXPECT_EQ(table->type(), t.get());
  EXPECT_FALSE(table->attr("absent"));
  auto a = table->attrIs("alpha", Kiv::TypeOf<bool>::type(), nullptr, nullptr, {1, 2}, 7);
  EXPECT_EQ(table->buckets(), 1u);
  EXPECT_EQ(table->bucketOf("alpha"), 0u);
  // With a single bucket the hash plays no part, so even a name that was never filed maps to
  // bucket 0.
  EXPECT_EQ(table->bucketOf("anything else"), 0u);
  EXPECT_EQ(table->attr("alpha").get(), a.get());
  EXPECT_EQ(a->owner(), t.get());
  EXPECT_EQ(a->flags().low(), 1u);
  EXPECT_EQ(a->flags().high(), 2u);
  EXPECT_FALSE(table->attr("absent"));

  // Many names: the table doubles, names stay found, each in the bucket
  // that the top bits of its reversed hash give.
  for (int i = 0; i < 100; ++i) table->attrIs("n" + std::to_string(i), nullptr, nullptr, nullptr, {}, 100 + i);
  EXPECT_EQ(table->constraints(), 101u);
  std::size_t buckets = table->buckets();
  // A power of two has one bit set, so 8 & 7 is 0 while 6 & 5 is 4. The index can then be taken
  // from whole bits of the hash.
  EXPECT_EQ(buckets & (buckets - 1), 0u);
  // More than one bucket also means k is at least 1 below, which keeps the shift by 32 - k under
  // the full 32 bits.
  EXPECT_GT(buckets, 1u);
  // k becomes the base-two logarithm of the bucket count: for 8 buckets it is 3, and the index is
  // the reversed hash shifted right by 29.
  unsigned k = 0;
  while ((std::size_t{1} << k) < buckets) ++k;
  for (int i = 0; i < 100; ++i) {
    String8 name("n" + std::to_string(i));
    ASSERT_TRUE(table->attr(name)) << i;
    EXPECT_EQ(table->attr(name)->id(), 100 + i);
    EXPECT_EQ(table->bucketOf(name), Kiv::bitReverse(name.hash()) >> (32 - k));
  }
  // attrIs replaces, attrDel removes, a constraint that is not an attribute
  // is not returned.
  table->attrIs("alpha", nullptr, nullptr, nullptr, {}, 8);
  EXPECT_EQ(table->attr("alpha")->id(), 8);
  // Still alpha and the hundred numbered names: the replacement took the old entry's place instead
  // of adding one.
  EXPECT_EQ(table->constraints(), 101u);
  table->attrDel("alpha");
  // Deleting a name that is already gone must be harmless.
  table->attrDel("alpha");
  EXPECT_FALSE(table->attr("alpha"));
  table->constraintIs(Kiv::makePtr<Note>("note"));
  EXPECT_FALSE(table->attr("note"));
  // The note is in the table even though attr() hides it: alpha's removal left 100, and the note
  // makes 101 again.
  EXPECT_EQ(table->constraints(), 101u);
  t->attributesDelAll();
  // The note goes as well, so deleting all attributes clears constraints of every kind from the
  // table.
  EXPECT_EQ(table->constraints(), 0u);
  EXPECT_FALSE(table->attr("n1"));
}

TEST(Registry, IntrospectionFlags) {
  using F = Kiv::KivAttrIntrospectionFlags;
  EXPECT_EQ(F::isIndependentDomainAttr_().value(), 2u);
  EXPECT_EQ(F::isFunction_().value(), 8u);
  EXPECT_EQ(F::hasInternalIndex_().value(), 32u);
  // Each flag is its own bit, so combining 32 and 2 gives 34.
  EXPECT_EQ((F::hasInternalIndex_() | F::isIndependentDomainAttr_()).value(), 34u);
  // 63 is 0x3f, the largest value accepted, and 64 is the first one refused.
  EXPECT_EQ(F(63).value(), 63u);
  try {
    F(64);
    FAIL() << "accepted 64";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "KivAttrIntrospectionFlags::value > 0x3f not allowed");
  }
}

TEST(Registry, ReactorScopesFilesAndReports) {
  struct Counting : Kiv::IntrospectionReactor {
    std::vector<std::string> seen;
    void handleAttr(Ptr<KivAttr> const& a) override {
      // The name is recorded before the base class decides whether to file the attribute, so
      // refused ones are seen too.
      seen.push_back(a->name().str());
      IntrospectionReactor::handleAttr(a);
    }
  };
  auto r = Kiv::makePtr<Counting>();
  EXPECT_TRUE(r->ready());
  r->state()->enabledIs(false);
  EXPECT_FALSE(r->ready());
  r->stateIs(nullptr);
  // A missing state counts as not ready, just like a disabled one.
  EXPECT_FALSE(r->ready());

  auto t = Kiv::makePtr<KivType>("Scoped", "", nullptr);
  // The reactor has no state from here on, yet the handlers below still scope and file, so they do
  // not depend on ready().
  r->handleNameSpace("Outer");
  r->handleNameSpace("Inner");
  r->handleType(t.get(), nullptr);
  // The type was made with an empty scope and takes the open namespaces, outermost first.
  EXPECT_EQ(t->fullName().str(), "Outer::Inner::Scoped");
  Ptr<KivAttr> a = r->defNoninstantiatingAttr(t.get(), "flag", Kiv::TypeOf<bool>::type(),
                                              Kiv::TypeOf<String8>::type(), {3, 4},
                                              Kiv::KivAttrIntrospectionFlags(8), 12);
  EXPECT_EQ(t->typeAttr()->attr("flag").get(), a.get());
  EXPECT_EQ(t->attributes(), 1u);
  EXPECT_EQ(t->attributeById(12), a.get());
  EXPECT_EQ(a->indexType(), Kiv::TypeOf<String8>::type());
  EXPECT_EQ(a->introspectionFlags().value(), 8u);
  // handleAttr files a copy, unless the name is there.
  auto other = Kiv::makePtr<KivType>("Other", "X", nullptr);
  Ptr<KivAttr> copy = a->copyForOwner(other.get());
  EXPECT_EQ(copy->owner(), other.get());
  // The copy gets a new owner but keeps its id.
  EXPECT_EQ(copy->id(), 12);
  r->handleAttr(copy);
  EXPECT_EQ(other->typeAttr()->attr("flag").get(), copy.get());
  r->handleAttr(a->copyForOwner(other.get()));
  EXPECT_EQ(other->typeAttr()->attr("flag").get(), copy.get());
  // The first entry comes from defNoninstantiatingAttr, which itself goes through handleAttr. The
  // other two are the direct calls, including the one whose copy was not filed.
  EXPECT_EQ(r->seen, (std::vector<std::string>{"flag", "flag", "flag"}));
  r->handleScopeExit();
  r->handleScopeExit();
  // The three exits match two namespaces and one type.
  r->handleScopeExit();
  EXPECT_EQ(r->scopeDepth(), 0u);
}

TEST(Registry, TypesByFullName) {
  std::pair<char const*, KivType const*> framework[] = {
      {"bool", Kiv::Builtin<bool>::_fwkType()},           {"U8", Kiv::Builtin<std::uint8_t>::_fwkType()},
      {"U16", Kiv::Builtin<std::uint16_t>::_fwkType()},    {"U32", Kiv::Builtin<std::uint32_t>::_fwkType()},
      {"Kiv::String", Kiv::Builtin<String8>::_fwkType()}, {"Kiv::Name", Kiv::Builtin<String8>::_fwkType()},
      {"Kiv::Entity", Kiv::Entity::_fwkType()},             {"Kiv::PtrInterface", Kiv::PtrInterface::_fwkType()},
      {"Kiv::GenericIf::List", Kiv::GenericIf::List::_fwkType()},
  };
  // Descriptors are compared by address. One descriptor may have several names, as Kiv::String and
  // Kiv::Name show.
  for (auto [name, type] : framework) EXPECT_EQ(KivType::typeNode(name), type) << name;
  EXPECT_EQ(KivType::typeNode("Kiv::Nothing"), nullptr);

  // A descriptor without a scope takes it from the name it is filed under.
  static KivType* scopeless = new KivType("Loose", "", nullptr);
  KivType::typeNodeIs(scopeless, "Some::Where::Loose");
  // The scope is everything before the last part of the name, here Some::Where.
  EXPECT_EQ(scopeless->fullName().str(), "Some::Where::Loose");
  EXPECT_EQ(KivType::typeNode("Some::Where::Loose"), scopeless);
  // The listing has every name, in byte order, each once.
  std::vector<Kiv::String8> listed = KivType::typeNodeNames();
  // Comparing the count with 1 catches a duplicate as well as a missing name.
  auto isListed = [&](char const* n) { return std::count(listed.begin(), listed.end(), Kiv::String8(n)) == 1; };
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                             [](Kiv::String8 const& a, Kiv::String8 const& b) { return a.view() < b.view(); }));
  for (auto [name, type] : framework) EXPECT_TRUE(isListed(name)) << name;
  EXPECT_TRUE(isListed("Some::Where::Loose"));
  // The registry is shared by the whole process, so the test takes its entry out again.
  KivType::typeNodeDel(scopeless);
  EXPECT_EQ(KivType::typeNode("Some::Where::Loose"), nullptr);
  // The list is a snapshot and has to be fetched again to show the removal.
  listed = KivType::typeNodeNames();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), Kiv::String8("Some::Where::Loose")), 0);

  // The entity type's own attributes, which entity types copy.
  std::vector<std::string> names;
  for (auto it = Kiv::Entity::_fwkType()->attributeQIteratorConst(); !it.done(); ++it) names.push_back(it->name().str());
  // The comparison covers the order of iteration too, not just which names are present.
  EXPECT_EQ(names, (std::vector<std::string>{"name", "parent", "zeroReferences", "kivNboAttrLogSaForMsgChannel"}));
}

TEST(Registry, UnsupportedDescriptorOperationsRaise) {
  auto t = Kiv::makePtr<KivType>("Bare", "Test", nullptr);
  // Another type of exception passes through this helper and fails the test by itself.
  auto expectText = [](auto&& call, char const* text) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (Kiv::InternalException const& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expectText([&] { t->newEntity("x", nullptr); }, "Test::Bare: newEntity by name not supported");
  // The cast selects the overload, since a plain nullptr would fit both the value and the
  // argument-list form.
  expectText([&] { t->genericIf(static_cast<void const*>(nullptr), false); },
             "Test::Bare: genericIf of a value not supported");
  expectText([&] { t->genericIf(static_cast<Kiv::GenericIf const*>(nullptr), false); },
             "Test::Bare: genericIf of an argument list not supported");
  expectText([&] { t->genericIfFromStrep("1", false); }, "Test::Bare: genericIfFromStrep not supported");
  expectText([&] { t->genericIf_(nullptr, false); }, "Test::Bare: genericIf of an object not supported");
}

TEST(Registry, BuiltinGenericInterfaces) {
  std::uint8_t seven = 7, eight = 8;
  // The pointer is untyped, so it must point to the descriptor's own type, here a std::uint8_t.
  // The true makes the interface constant, which is why kWrite raises below.
  auto g = Kiv::TypeOf<std::uint8_t>::type()->genericIf(static_cast<void const*>(&seven), true);
  EXPECT_EQ(g->strRep().str(), "7");
  EXPECT_EQ(g->valueAs<std::uint8_t>(), 7);
  auto other = Kiv::TypeOf<std::uint8_t>::type()->genericIf(static_cast<void const*>(&eight), false);
  using Op = Kiv::GenericIf::AttributeOp;
  // This compares 7 with 8, and the answer is itself a generic interface whose text is "True".
  EXPECT_EQ(g->attributeOp({0, Op::kLess}, other, nullptr)->strRep().str(), "True");
  EXPECT_EQ(g->attributeOp({0, Op::kIsDefault}, nullptr, nullptr)->strRep().str(), "False");
  try {
    // valueAs does not convert: asking a U8 for a bool raises, even though C++ would convert the
    // number.
    g->valueAs<bool>();
    FAIL();
  } catch (Kiv::GenericIf::TypeException const& e) {
    EXPECT_STREQ(e.what(), "wrong type or no value: U8");
    EXPECT_EQ(e.argument().str(), "U8");
  }
  EXPECT_THROW(g->attributeOp({0, Op::kWrite}, nullptr, nullptr), Kiv::GenericIf::ConstException);
  EXPECT_THROW(g->attributeOp({3, Op::kRead}, nullptr, nullptr), Kiv::GenericIf::UnknownAttrException);
  // The text holds a backslash and an n between quotes. Parsing turns them into one newline, and
  // strRep() on the clone writes the escaped form back.
  auto s = Kiv::TypeOf<String8>::type()->genericIfFromStrep("'a\\nb'", false);
  EXPECT_EQ(s->valueAs<String8>().str(), "a\nb");
  EXPECT_EQ(s->clone()->strRep().str(), "'a\\nb'");
  EXPECT_THROW(Kiv::TypeOf<bool>::type()->genericIfFromStrep("maybe", false), Kiv::RangeException);
  auto l = Kiv::GenericIf::List_::listIs(Kiv::GenericIf::List{g, nullptr});
  // A null element is allowed: it prints as None and counts towards the size.
  EXPECT_EQ(l->strRep().str(), "[7, None]");
  EXPECT_EQ(l->valueAs<Kiv::GenericIf::List>().size(), 2u);
}

}  // namespace
