// Ntp::Status: its attribute, observers and framework attributes.
#include "model/entities/Status.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "model/entities/StatusNotifiee.h"
#include "tests/model/entities/Recorder.h"

namespace Ntp {
namespace {

using testing::Log;
using testing::observe;
using testing::StatusRecorder;

TEST(Status, NewStatus) {
  Kiv::Ptr<Status> s = statusFactory("status");
  EXPECT_EQ(s->references(), 1u);
  // This attribute starts out true, unlike the Config flags, so the tests below write false to
  // cause a change.
  EXPECT_TRUE(s->restartsOnIntfChangesEnabled());
  EXPECT_TRUE(s->kivHasAttrLogInterface());
  EXPECT_EQ(s->fwkType()->fullName(), Kiv::String8("Ntp::Status"));
  EXPECT_EQ(s->attributeString(258), Kiv::String8("restartsOnIntfChangesEnabled"));
  EXPECT_EQ(s->attributeString(6), Kiv::String8("isNondestructing"));
  // Status has 258 as its one model id, so 259 already falls through to the framework text,
  // although Config gives that number a name of its own.
  EXPECT_EQ(s->attributeString(259), s->Kiv::Entity::attributeString(259));
}

TEST(Status, SetterNotifiesOnlyOnChange) {
  Kiv::Ptr<Status> s = Status::StatusIs("status");
  Log log;
  auto a = observe<StatusRecorder>(s, "a", log);
  auto b = observe<StatusRecorder>(s, "b", log);
  s->restartsOnIntfChangesEnabledIs(true);
  EXPECT_TRUE(log.empty());
  s->restartsOnIntfChangesEnabledIs(false);
  EXPECT_FALSE(s->restartsOnIntfChangesEnabled());
  EXPECT_EQ(log, (Log{"a.onRestartsOnIntfChangesEnabled", "b.onRestartsOnIntfChangesEnabled"}));
}

TEST(Status, ObserverExceptionIsIsolated) {
  Kiv::Ptr<Status> s = Status::StatusIs("status");
  Log log;
  auto a = observe<StatusRecorder>(s, "a", log);
  auto b = observe<StatusRecorder>(s, "b", log);
  // The first observer is the one that throws, so b's entry proves that the loop carried on. The
  // new value is stored in spite of the exception.
  a->during = [] { throw std::runtime_error("observer failed"); };
  s->restartsOnIntfChangesEnabledIs(false);
  EXPECT_FALSE(s->restartsOnIntfChangesEnabled());
  EXPECT_EQ(log, (Log{"a.onRestartsOnIntfChangesEnabled", "a.onNotificationException(258)",
                      "b.onRestartsOnIntfChangesEnabled"}));
}

TEST(Status, FrameworkAttributes) {
  Kiv::Ptr<Status> s = Status::StatusIs("status");
  Log log;
  auto a = observe<StatusRecorder>(s, "a", log);
  s->isNondestructingIs(true);
  s->isNondestructingIs(true);
  s->zeroReferencesIs(false);
  s->isNondestructingIs(false);
  // Four calls leave three entries: the repeated true is silent, while zeroReferencesIs(false)
  // notifies even though no earlier call had set it to true.
  EXPECT_EQ(log, (Log{"a.onIsNondestructing", "a.onZeroReferences", "a.onIsNondestructing"}));
}

TEST(Status, ObserversAreDetachedAtTeardown) {
  Log log;
  auto weak = Kiv::makePtr<StatusRecorder>("weak", log);
  // The observer must be weak before it gets its notifier, or its count would keep the Status
  // alive past the block and nothing would be torn down.
  weak->isWeakReferenceIs(true);
  {
    Kiv::Ptr<Status> s = Status::StatusIs("status");
    weak->notifierIs(s);
    weak->isRegisteredNotifieeIs(true);
    EXPECT_EQ(weak->name(), Kiv::String8("status"));
  }
  EXPECT_EQ(weak->notifier(), nullptr);
  // Teardown clears the notifier without a callback, so not even onZeroReferences is logged.
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace Ntp
