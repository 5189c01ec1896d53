// Text references to the model's entities: printed by name, resolved among
// the live entities, never by address.
#include <gtest/gtest.h>

#include "Kiv/TextForm.h"
#include "model/entities/Config.h"
#include "model/entities/Status.h"

namespace Ntp {
namespace {

// Prints live entities as text references and parses the text back to the same objects. A
// reference holds only a type and a name, so parsing depends on which entities exist at that
// moment: exactly one match resolves, while none or several are errors. The tests therefore hold
// their entities in local pointers for as long as a name has to be found.
TEST(EntityReference, PrintsTypeAndFullName) {
  Kiv::Ptr<Config> c = Config::ConfigIs("ntp");
  Kiv::Ptr<Status> s = Status::StatusIs("it's \"odd\"");
  EXPECT_EQ(Kiv::valueToStrep<Kiv::Entity const>(c.get()), Kiv::String8("Entity('Ntp::Config', 'ntp')"));
  // The printed name is enclosed in single quotes, so only the single quote inside it is escaped.
  EXPECT_EQ(Kiv::valueToStrep<Kiv::Entity const>(s.get()), Kiv::String8("Entity('Ntp::Status', 'it\\'s \"odd\"')"));
  EXPECT_EQ(Kiv::valueToStrep<Kiv::Entity const>(nullptr), Kiv::String8("None"));
}

TEST(EntityReference, ParsesBackToTheSameLiveEntity) {
  Kiv::Ptr<Config> c = Config::ConfigIs("ntp-config");
  Kiv::Ptr<Status> s = Status::StatusIs("ntp-status");
  EXPECT_EQ(Kiv::strepToValue<Kiv::Ptr<Config>>(Kiv::valueToStrep<Kiv::Entity const>(c.get())), c);
  EXPECT_EQ(Kiv::strepToValue<Kiv::Ptr<Status>>(Kiv::valueToStrep<Kiv::Entity const>(s.get())), s);
  EXPECT_EQ(Kiv::strepToValue<Kiv::Ptr<Config>>("None"), nullptr);
  EXPECT_EQ(Kiv::strepToValue<Kiv::Ptr<Config>>("Entity( 'Ntp::Config' ,'ntp-config' )"), c);
  // The readers, in both forms, advance past the reference.
  Kiv::String8 both = Kiv::valueToStrep<Kiv::Entity const>(c.get()) + " " + Kiv::valueToStrep<Kiv::Entity const>(s.get());
  // Both reads share this position: the first moves it beyond the Config, the second goes on from
  // there to the end.
  Kiv::TextPos current = both.begin();
  EXPECT_EQ(Kiv::sequenceToValue<Kiv::Ptr<Config>>(current, both.end()), c);
  EXPECT_EQ((Kiv::sequenceToValue<Kiv::Ptr<Status>, Kiv::String8::IteratorConst>(current, both.end())), s);
  EXPECT_TRUE(current == both.end());
  current = both.begin();
  EXPECT_EQ((Kiv::sequenceToValue<Kiv::Ptr<Config>, Kiv::String8::IteratorConst>(current, both.end())), c);
  // The pointers parsed so far were temporaries and have given up their counts, leaving c as the
  // sole holder.
  EXPECT_EQ(c->references(), 1u);
  // The parsed pointer takes its own count.
  Kiv::Ptr<Config> again = Kiv::strepToValue<Kiv::Ptr<Config>>("Entity('Ntp::Config', 'ntp-config')");
  EXPECT_EQ(c->references(), 2u);
}

TEST(EntityReference, BadReferencesAreRejected) {
  Kiv::Ptr<Config> c = Config::ConfigIs("ntp");
  Kiv::Ptr<Status> s = Status::StatusIs("ntp");
  // Two entities may share a name; only the lookup fails. Both pointers must stay alive, or a
  // single twin would remain and the reference would resolve.
  Kiv::Ptr<Config> twin1 = Config::ConfigIs("twin");
  Kiv::Ptr<Config> twin2 = Config::ConfigIs("twin");
  struct Case {
    char const* text;
    char const* message;
  } cases[] = {
      {"Entity('Ntp::Config', 'nobody')", "no entity Ntp::Config named 'nobody'"},
      {"Entity('Ntp::Config', 'twin')", "ambiguous entity reference: more than one Ntp::Config named 'twin'"},
      // A Status named like the Config: the reference names a Status, which
      // is not a Config.
      {"Entity('Ntp::Status', 'ntp')", "cannot convert reference to Ntp::Config"},
      {"Entity('Ntp::Config', 'ntp') x", "junk at column 29 deserializing Entity('Ntp::Config', 'ntp') x"},
      {"0x7ffc12345678", "expected \"Entity(\""},
      {"Entity('Ntp::Config')", "expected \",\""},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.text);
    try {
      Kiv::strepToValue<Kiv::Ptr<Config>>(k.text);
      ADD_FAILURE() << "accepted";
    } catch (Kiv::RangeException const& e) {
      // In the junk case the reference fills columns 0 to 27 and the space at 28 is skipped, so
      // the x is reported at 29.
      EXPECT_STREQ(e.what(), k.message);
      EXPECT_GE(e.column(), 0);
    }
  }
}

TEST(EntityReference, DestroyedEntityNoLongerResolves) {
  // Declared outside the block so that the text outlives the entity, whose last reference goes at
  // the closing brace.
  Kiv::String8 text;
  {
    Kiv::Ptr<Config> c = Config::ConfigIs("short-lived");
    text = Kiv::valueToStrep<Kiv::Entity const>(c.get());
  }
  EXPECT_THROW(Kiv::strepToValue<Kiv::Ptr<Config>>(text), Kiv::RangeException);
}

}  // namespace
}  // namespace Ntp
