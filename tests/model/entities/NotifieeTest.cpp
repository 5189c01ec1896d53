// Config::NotifieeConst: joining and leaving the observer list, list order,
// notifier changes and the destructor.
#include <gtest/gtest.h>

#include "model/entities/ConfigNotifiee.h"
#include "model/entities/Status.h"
#include "tests/model/entities/Recorder.h"

namespace Ntp {
namespace {

using testing::AgentRecorder;
using testing::ConfigRecorder;
using testing::Log;
using testing::observe;

TEST(ConfigNotifiee, NewNotifieeWord) {
  Log log;
  auto n = Kiv::makePtr<ConfigRecorder>("n", log);
  // Both words are compared whole, so a different starting flag or a moved bit fails here even
  // when the accessors below still agree with each other.
  EXPECT_EQ(n->referenceWord(), 0x20000001u);
  EXPECT_EQ(n->kiv_bitSet().value(), 1u << 26);
  EXPECT_FALSE(n->isRegisteredNotifiee());
  EXPECT_FALSE(n->isWeakReference());
  EXPECT_EQ(n->notifier(), nullptr);
  EXPECT_EQ(n->name(), Kiv::String8());
}

TEST(ConfigNotifiee, StateAgentsFirstLatestFirstOthersInJoinOrder) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(c, "a", log);
  auto b = observe<ConfigRecorder>(c, "b", log);
  auto agent1 = observe<AgentRecorder>(c, "agent1", log);
  auto d = observe<ConfigRecorder>(c, "c", log);
  auto agent2 = observe<AgentRecorder>(c, "agent2", log);
  c->doAuthenticationIs(true);
  // The list grows as a; a b; agent1 a b; agent1 a b c; agent2 agent1 a b c. An observer whose
  // kivReactor is a state agent goes to the head, and the others go to the tail.
  EXPECT_EQ(log, (Log{"agent2.onDoAuthentication", "agent1.onDoAuthentication", "a.onDoAuthentication",
                      "b.onDoAuthentication", "c.onDoAuthentication"}));
}

TEST(ConfigNotifiee, RegistrationIsIdempotent) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(c, "a", log);
  auto b = Kiv::makePtr<ConfigRecorder>("b", log);
  b->notifierIs(c);
  // b has a notifier but is not registered, so it is in no list. The change count is compared
  // because the number of entries would also look right after a needless removal and insertion.
  std::uint32_t changes = c->kivNotifieeList().changeCount();
  b->isRegisteredNotifieeIs(false);  // not in the list: nothing changes
  EXPECT_EQ(c->kivNotifieeList().changeCount(), changes);
  a->isRegisteredNotifieeIs(true);
  EXPECT_EQ(c->kivNotifieeList().count(), 1u);
  b->isRegisteredNotifieeIs(true);
  b->isRegisteredNotifieeIs(true);
  EXPECT_EQ(c->kivNotifieeList().count(), 2u);
  c->doAuthenticationIs(true);
  // Had the second registration linked b twice, b would appear here twice.
  EXPECT_EQ(log, (Log{"a.onDoAuthentication", "b.onDoAuthentication"}));
}

TEST(ConfigNotifiee, RegisteredBeforeItsNotifierJoinsWhenTheNotifierIsSet) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto n = Kiv::makePtr<ConfigRecorder>("n", log);
  // Without a notifier there is no list to join, so the call just records the wish. The notifiee
  // joins once it has both the flag and a notifier, in either order.
  n->isRegisteredNotifieeIs(true);
  EXPECT_TRUE(n->isRegisteredNotifiee());
  EXPECT_EQ(c->kivNotifieeList().count(), 0u);
  n->notifierIs(c);
  EXPECT_EQ(c->kivNotifieeList().count(), 1u);
  // name() gives the name of the observed entity, not the "n" that the recorder uses as its log
  // label.
  EXPECT_EQ(n->name(), Kiv::String8("cfg"));
  EXPECT_EQ(c->references(), 2u);  // the notifiee holds a count
}

TEST(ConfigNotifiee, ChangingTheNotifierMovesBetweenLists) {
  Kiv::Ptr<Config> first = Config::ConfigIs("first");
  Kiv::Ptr<Config> second = Config::ConfigIs("second");
  Log log;
  auto n = observe<ConfigRecorder>(first, "n", log);
  n->notifierIs(second);
  EXPECT_EQ(first->kivNotifieeList().count(), 0u);
  EXPECT_EQ(second->kivNotifieeList().count(), 1u);
  EXPECT_EQ(first->references(), 1u);
  EXPECT_EQ(second->references(), 2u);
  first->doAuthenticationIs(true);
  second->doAuthenticationIs(true);
  // Both entities changed, yet there is one entry: first no longer has an observer, and the
  // registration moved to second along with the notifier.
  EXPECT_EQ(log, (Log{"n.onDoAuthentication"}));

  // Moving away from a notifier that only this notifiee kept alive.
  Config* raw = second.get();
  second = nullptr;
  EXPECT_EQ(raw->references(), 1u);
  // n holds the last count on the old entity, so this call also destroys it, and raw must not be
  // used afterwards.
  n->notifierIs(first);
  EXPECT_EQ(first->kivNotifieeList().count(), 1u);
}

TEST(ConfigNotifiee, NotifierOfAnotherTypeDetaches) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Kiv::Ptr<Status> s = Status::StatusIs("status");
  Log log;
  auto n = observe<ConfigRecorder>(c, "n", log);
  // A Status cannot serve as the notifier of a Config observer. The old Config is still let go,
  // and the Status gains no count.
  n->notifierIs(s);
  EXPECT_EQ(n->notifier(), nullptr);
  EXPECT_EQ(c->kivNotifieeList().count(), 0u);
  EXPECT_EQ(c->references(), 1u);
  EXPECT_EQ(s->references(), 1u);
  n->notifierIs(c);
  n->notifierIs(nullptr);
  EXPECT_EQ(c->kivNotifieeList().count(), 0u);
  // Losing the notifier takes n out of the list but leaves its registered flag set, so a later
  // notifier would be joined without registering again.
  EXPECT_TRUE(n->isRegisteredNotifiee());
}

TEST(ConfigNotifiee, DestroyingARegisteredNotifieeLeavesTheList) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(c, "a", log);
  auto b = observe<ConfigRecorder>(c, "b", log);
  auto d = observe<ConfigRecorder>(c, "c", log);
  b = nullptr;
  EXPECT_EQ(c->kivNotifieeList().count(), 2u);
  d = nullptr;  // the tail
  // Removing the last entry must move the tail back to a, or e would be linked behind a destroyed
  // observer.
  EXPECT_EQ(c->kivNotifieeList().tail(), a.get());
  auto e = observe<ConfigRecorder>(c, "e", log);
  c->doAuthenticationIs(true);
  EXPECT_EQ(log, (Log{"a.onDoAuthentication", "e.onDoAuthentication"}));
  // The three counts belong to c, a and e; the two destroyed observers gave theirs back.
  EXPECT_EQ(c->references(), 3u);
}

TEST(ConfigNotifiee, WeakNotifieeHoldsNoCount) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto n = Kiv::makePtr<ConfigRecorder>("n", log);
  n->isWeakReferenceIs(true);
  n->notifierIs(c);
  EXPECT_EQ(c->references(), 1u);
  // Switching weakness while a notifier is set takes or drops the count at once. n is not
  // registered here, so the count does not depend on being in the list.
  n->isWeakReferenceIs(false);
  EXPECT_EQ(c->references(), 2u);
  n->isWeakReferenceIs(true);
  EXPECT_EQ(c->references(), 1u);
}

}  // namespace
}  // namespace Ntp
