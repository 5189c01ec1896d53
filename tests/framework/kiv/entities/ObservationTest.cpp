// Kiv::observe and its handle, over the model's entities (the framework's
// own entity base has no observer list to join).
#include "Kiv/Observation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "Kiv/Exception.h"
#include "model/entities/Status.h"
#include "model/entities/StatusNotifiee.h"
#include "tests/model/entities/Recorder.h"

namespace {

using Ntp::testing::ConfigRecorder;
using Ntp::testing::Log;

// Every test starts with its own config and an empty log, and all its recorders write to that one
// log, so a comparison shows who was called and in which order. The tests look at an observation
// from both ends: the handle and its notifiee on one side, the entity's observer count and
// reference count on the other.
class ObservationTest : public ::testing::Test {
 protected:
  Kiv::Ptr<Ntp::Config> config = Ntp::configFactory("ntp");
  Log log;
  Kiv::Ptr<ConfigRecorder> recorder(char const* name) { return Kiv::makePtr<ConfigRecorder>(name, log); }
  std::uint32_t observers() const { return config->kivNotifieeList().count(); }
};

TEST_F(ObservationTest, LastsAsLongAsTheHandle) {
  // The baseline is taken before anything observes, so the checks below measure only what the
  // observation adds and gives back.
  std::uint32_t const references = config->references();
  {
    Kiv::Observation<ConfigRecorder> watch = Kiv::observe(config, recorder("a"));
    EXPECT_EQ(watch->notifier(), config);
    EXPECT_TRUE(watch->isRegisteredNotifiee());
    EXPECT_EQ(observers(), 1u);
    EXPECT_EQ(config->references(), references + 1) << "the observer holds its entity";
    config->doAuthenticationIs(true);
    EXPECT_EQ(log, (Log{"a.onDoAuthentication"}));
  }
  EXPECT_EQ(observers(), 0u);
  EXPECT_EQ(config->references(), references);
  // The value goes from true back to false, a real change, so a log that stays at one entry means
  // nobody was listening.
  config->doAuthenticationIs(false);
  EXPECT_EQ(log.size(), 1u);

  // The notifiee outlives its handle when someone else holds it, detached.
  Kiv::Ptr<ConfigRecorder> kept = recorder("b");
  { auto watch = Kiv::observe(config, kept); }
  EXPECT_EQ(kept->notifier(), nullptr);
  EXPECT_FALSE(kept->isRegisteredNotifiee());
  config->doAuthenticationIs(true);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(ObservationTest, EndMoveAndAssignEachEndOneObservationOnce) {
  auto a = Kiv::observe(config, recorder("a"));
  Kiv::Observation<ConfigRecorder> moved(std::move(a));
  EXPECT_FALSE(a);
  a.end();  // a moved-from handle ends nothing
  EXPECT_EQ(observers(), 1u);

  moved = Kiv::observe(config, recorder("b"));  // ends a's observation first
  // The count would be 2 if the assignment had kept a's observation beside b's, and 0 if the new
  // one had ended with the temporary.
  EXPECT_EQ(observers(), 1u);
  config->trustedKeysIs("1");
  EXPECT_EQ(log, (Log{"b.onTrustedKeys"}));

  // A second reference keeps the notifiee alive past the handle, so its cleared notifier can still
  // be read after end().
  Kiv::Ptr<ConfigRecorder> b = moved.notifiee();
  moved.end();
  // Ending twice must change nothing: the first call has already emptied the handle.
  moved.end();
  EXPECT_FALSE(moved);
  EXPECT_EQ(observers(), 0u);
  EXPECT_EQ(b->notifier(), nullptr);

  Kiv::Observation<ConfigRecorder> none;
  EXPECT_FALSE(none);
}

TEST_F(ObservationTest, NullEntityOrNotifieeIsRefusedBeforeAnythingChanges) {
  Kiv::Ptr<ConfigRecorder> r = recorder("a");
  try {
    auto watch = Kiv::observe(Kiv::Ptr<Ntp::Config>(), r);
    ADD_FAILURE() << "observed a null entity";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
  EXPECT_EQ(r->notifier(), nullptr);
  EXPECT_FALSE(r->isRegisteredNotifiee());
  // Here the entity is valid and only the notifiee is null. The count that follows shows that
  // nothing joined the entity's list before the exception.
  EXPECT_THROW(auto watch = Kiv::observe(config, Kiv::Ptr<ConfigRecorder>()), Kiv::RangeException);
  EXPECT_EQ(observers(), 0u);
}

TEST_F(ObservationTest, AHandleMayEndInsideItsOwnNotifieesCallback) {
  // The optional lets the callback destroy the handle itself while the entity is still going
  // through its observers.
  std::optional<Kiv::Observation<ConfigRecorder>> a;
  a.emplace(Kiv::observe(config, recorder("a")));
  auto b = Kiv::observe(config, recorder("b"));
  (*a)->during = [&](std::string const&) { a.reset(); };
  config->doAuthenticationIs(true);
  config->doAuthenticationIs(false);
  // The first change reaches a, which ends itself, and still goes on to b. The second reaches only
  // b, which makes three entries.
  EXPECT_EQ(log, (Log{"a.onDoAuthentication", "b.onDoAuthentication", "b.onDoAuthentication"}));
  EXPECT_EQ(observers(), 1u);
}

TEST_F(ObservationTest, EachEntityWithItsOwnObservers) {
  struct StatusWatch : Ntp::Status::NotifieeConst {
    int calls = 0;
    void onRestartsOnIntfChangesEnabled() override { ++calls; }
  };
  Kiv::Ptr<Ntp::Status> status = Ntp::statusFactory("ntp-status");
  auto watch = Kiv::observe(status, Kiv::makePtr<StatusWatch>());
  status->restartsOnIntfChangesEnabledIs(false);
  EXPECT_EQ(watch->calls, 1);

  // Which notifiee fits which entity is settled when compiling: a Config's
  // observer takes no Status, and one that changes its entity takes no
  // read-only one.
  struct Changer : Ntp::Config::Notifiee {};
  static_assert(Kiv::ObserverOf<ConfigRecorder, Ntp::Config>);
  static_assert(Kiv::ObserverOf<ConfigRecorder, Ntp::Config const>);
  static_assert(!Kiv::ObserverOf<ConfigRecorder, Ntp::Status>);
  static_assert(Kiv::ObserverOf<Changer, Ntp::Config>);
  static_assert(!Kiv::ObserverOf<Changer, Ntp::Config const>);
  // An observer of the base entity does not fit a Config, although the notifiee types are related
  // by their entities' inheritance.
  static_assert(!Kiv::ObserverOf<Kiv::Entity::NotifieeConst, Ntp::Config>);
}

}  // namespace
