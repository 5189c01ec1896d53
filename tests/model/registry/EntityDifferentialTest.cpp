// Random sequences of changes applied to one Config through typed calls and
// to another through its generic interface, by attribute name: both must
// tell their observers (typed and generic, deferred or not) the same things
// and end with the same content, read through typed iterators and through
// the generic interface's own reads and iterators. Each seed is printed
// when it fails; NTP_DIFFERENTIAL_SEED reruns one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "GenericRecorder.h"
#include "Outcome.h"
#include "model/Ntp.h"
#include "model/entities/Recorder.h"

namespace Ntp {
namespace {

using namespace Ntp::testing;
using Kiv::Activity;
using Kiv::Ptr;
using Kiv::String8;

// Writes the scalars first and then each collection in iteration order, without sorting. Two equal
// texts therefore mean the same members in the same order. genericText() must keep exactly this
// layout, names and spaces included, because the two results are compared as strings.
std::string typedText(Config const& c) {
  std::string out = "trustedKeys=" + Kiv::valueToStrep(c.trustedKeys()).str() +
                    " doAuthentication=" + Kiv::valueToStrep(c.doAuthentication()).str() +
                    " defaultSourceIntf=" + valueToStrep(c.defaultSourceIntf()).str() +
                    " serverModeEnabledDefault=" + Kiv::valueToStrep(c.serverModeEnabledDefault()).str();
  // Servers and symmetric keys carry their key inside the value, so the value alone is enough. The
  // two interface collections below map a name to a bool and need the key written too.
  for (auto it = c.serverIteratorConst(); !it.done(); ++it) out += " server " + valueToStrep(it.value()).str();
  for (auto it = c.symmetricKeyIteratorConst(); !it.done(); ++it)
    out += " symmetricKey " + valueToStrep(it.value()).str();
  for (auto it = c.serverModeDisabledIntfIteratorConst(); !it.done(); ++it)
    out += " serverModeDisabledIntf " + Kiv::valueToStrep(it.key()).str() + "=" + Kiv::valueToStrep(it.value()).str();
  for (auto it = c.serverModeEnabledIntfIteratorConst(); !it.done(); ++it)
    out += " serverModeEnabledIntf " + Kiv::valueToStrep(it.key()).str() + "=" + Kiv::valueToStrep(it.value()).str();
  return out;
}

// The same text, read through the generic interface only.
std::string genericText(GenericIf& g) {
  std::string out;
  char const* scalars[] = {"trustedKeys", "doAuthentication", "defaultSourceIntf", "serverModeEnabledDefault"};
  for (char const* name : scalars) {
    // The space goes between scalars only, so the text starts without one, as it does in
    // typedText().
    if (!out.empty()) out += " ";
    // Operation 0 reads the attribute. It needs neither key nor value, hence the two nulls.
    out += std::string(name) + "=" + g.attributeOp({g.attributeId(name), 0}, nullptr, nullptr)->strRep().str();
  }
  for (char const* name : {"server", "symmetricKey"})
    for (auto it = g.attributeIteratorConst(g.attributeId(name)); it.nonNull(); it.inc())
      out += std::string(" ") + name + " " + it.obj()->strRep().str();
  for (char const* name : {"serverModeDisabledIntf", "serverModeEnabledIntf"})
    for (auto it = g.attributeIteratorConst(g.attributeId(name)); it.nonNull(); it.inc())
      out += std::string(" ") + name + " " + it.key()->strRep().str() + "=" + it.obj()->strRep().str();
  return out;
}

// One Config with everything that listens to it. Both recorders write to the same log, so
// comparing two logs also compares how typed and generic notifications interleave. The log is
// declared before the recorders, so on destruction their pointers are released before the log they
// write to.
struct Side {
  explicit Side(char const* name) : config(configFactory(name)) {
    // The cast selects the overload for an entity, and false makes the interface writable, which
    // the sets and deletes through op() need.
    g = Config::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(config.get()), false);
    typed = observe<ConfigRecorder>(config, "typed", log);
    generic = observeGeneric(g, log);
  }
  Ptr<Config> config;
  Ptr<GenericIf> g;
  Log log;
  Ptr<ConfigRecorder> typed;
  Ptr<GenericRecorder> generic;

  // Finds the attribute by name on each call. The changes below use 128 to set and 129 to delete;
  // arg carries the member's key and value the new content, each null where it does not apply.
  Ptr<GenericIf> op(char const* name, GenericIf::AttributeOp::OpId opId, Ptr<GenericIf const> const& arg,
                    Ptr<GenericIf> const& value) {
    return g->attributeOp({g->attributeId(name), opId}, arg, value);
  }
};

// One random change: what it does through typed calls and through the
// generic interface, each returning the text of what the call returned.
struct Change {
  // Both functions return an empty string for a set and the text of the call's result for a
  // delete, so the caller can compare them without knowing which change it got.
  std::function<std::string(Config&)> typed;
  std::function<std::string(Side&)> generic;
};

Change randomChange(std::mt19937& rng) {
  // Gives 0 to n - 1. The ranges are kept small so that changes often meet: two vrfs and five
  // hosts make ten server keys, and repeated sets, overwrites and deletes of present members all
  // come up.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  char const* hosts[] = {"a", "b", "c", "d", "e"};
  char const* intfs[] = {"Ethernet1", "Ethernet2", "Ethernet3"};
  // pick(4) is zero one time in four, so about a quarter of the keys use "mgmt" and the others
  // "default".
  VrfAndHost key(Ip::VrfName(pick(4) ? "default" : "mgmt"), hosts[pick(5)]);
  String8 intf = intfs[pick(3)];
  bool flag = pick(2);
  std::uint16_t keyId = static_cast<std::uint16_t>(pick(6));
  switch (pick(12)) {
    case 0: {
      Server s(key);
      s.minpollIs(static_cast<std::uint8_t>(pick(18)));
      s.preferIs(flag);
      // Stays within 0 to 4. Version refuses 5 with a range exception, and nothing between here
      // and the test would catch it.
      s.versionIs(Version(static_cast<std::uint8_t>(pick(5))));
      // The lambdas capture by copy because they run after this function has returned. The comma
      // runs the set and then yields the empty string. No key is passed to the generic call, as
      // the Server contains its own.
      return {[=](Config& c) { return c.serverIs(s), std::string(); },
              [=](Side& b) { return b.op("server", 128, nullptr, over(s)), std::string(); }};
    }
    case 1:
      // The key may be absent. The delete must then still give the same text on both sides, so
      // this case compares results as well as notifications.
      return {[=](Config& c) { return valueToStrep(c.serverDel(key)).str(); },
              [=](Side& b) { return b.op("server", 129, over(key), nullptr)->strRep().str(); }};
    case 2: {
      SymmetricKey k(keyId, flag ? sha1 : md5, String8("secret" + std::to_string(pick(3))));
      return {[=](Config& c) { return c.symmetricKeyIs(k), std::string(); },
              [=](Side& b) { return b.op("symmetricKey", 128, nullptr, over(k)), std::string(); }};
    }
    case 3:
      return {[=](Config& c) { return valueToStrep(c.symmetricKeyDel(keyId)).str(); },
              [=](Side& b) { return b.op("symmetricKey", 129, over(keyId), nullptr)->strRep().str(); }};
    case 4: {
      String8 text = pick(2) ? String8("1,2") : String8(std::to_string(pick(3)));
      return {[=](Config& c) { return c.trustedKeysIs(text), std::string(); },
              [=](Side& b) { return b.op("trustedKeys", 128, nullptr, over(text)), std::string(); }};
    }
    case 5:
      return {[=](Config& c) { return c.doAuthenticationIs(flag), std::string(); },
              [=](Side& b) { return b.op("doAuthentication", 128, nullptr, over(flag)), std::string(); }};
    case 6: {
      VrfAndIntf v(Ip::VrfName(flag ? "default" : "blue"), Lumbo::IntfId(intf));
      return {[=](Config& c) { return c.defaultSourceIntfIs(v), std::string(); },
              [=](Side& b) { return b.op("defaultSourceIntf", 128, nullptr, over(v)), std::string(); }};
    }
    case 7:
      return {[=](Config& c) { return c.serverModeEnabledDefaultIs(flag), std::string(); },
              [=](Side& b) { return b.op("serverModeEnabledDefault", 128, nullptr, over(flag)), std::string(); }};
    case 8:
      // The value is a plain bool that does not contain its key, so here the interface name goes
      // in as a separate argument.
      return {[=](Config& c) { return c.serverModeDisabledIntfIs(intf, flag), std::string(); },
              [=](Side& b) { return b.op("serverModeDisabledIntf", 128, over(intf), over(flag)), std::string(); }};
    case 9:
      return {[=](Config& c) { return Kiv::valueToStrep(c.serverModeDisabledIntfDel(intf)).str(); },
              [=](Side& b) { return b.op("serverModeDisabledIntf", 129, over(intf), nullptr)->strRep().str(); }};
    case 10:
      return {[=](Config& c) { return c.serverModeEnabledIntfIs(intf, flag), std::string(); },
              [=](Side& b) { return b.op("serverModeEnabledIntf", 128, over(intf), over(flag)), std::string(); }};
    // Only 11 reaches this label, since pick(12) gives 0 to 11 and the other values have their own
    // case.
    default:
      return {[=](Config& c) { return Kiv::valueToStrep(c.serverModeEnabledIntfDel(intf)).str(); },
              [=](Side& b) { return b.op("serverModeEnabledIntf", 129, over(intf), nullptr)->strRep().str(); }};
  }
}

// Runs one seed; returns false at the first difference.
bool runSeed(std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Both sides get the same name, so the name cannot be a source of difference.
  Side a("differential"), b("differential");
  for (int step = 0; step < 80; ++step) {
    // Two rolls in sixteen go to the activity: on average 10 of the 80 steps switch deferral or
    // replay, and the other 70 change the Configs.
    unsigned roll = rng() % 16;
    if (roll == 0) {
      // Both sides run on this thread and share its activity, so one switch affects them alike.
      // Switching off also replays what is queued.
      Activity::current().deferringIs(!Activity::current().deferring());
      continue;
    }
    if (roll == 1) {
      Activity::current().replay();
      continue;
    }
    // Drawn once and applied to both sides, so they receive the same values.
    Change change = randomChange(rng);
    std::string typedResult = change.typed(*a.config);
    std::string genericResult = change.generic(b);
    EXPECT_EQ(typedResult, genericResult) << "step " << step;
    EXPECT_EQ(a.log, b.log) << "step " << step;
    // EXPECT_EQ records a failure but carries on. Returning here keeps one difference from being
    // reported again at each later step.
    if (typedResult != genericResult || a.log != b.log) return false;
  }
  // Deferral must be off before the final comparison, so that changes still queued reach both
  // logs. It also lets the next seed start without deferral.
  Activity::current().deferringIs(false);
  EXPECT_EQ(a.log, b.log);
  // The comparisons form a chain: typed changes against generic changes, both read by typed calls,
  // then typed reads against generic reads of the same Config.
  EXPECT_EQ(typedText(*a.config), typedText(*b.config));
  EXPECT_EQ(typedText(*b.config), genericText(*b.g));
  return a.log == b.log && typedText(*a.config) == typedText(*b.config) && typedText(*b.config) == genericText(*b.g);
}

TEST(EntityDifferential, TypedAndGenericChangesAgree) {
  std::uint32_t first = std::random_device()();
  int seeds = 400;
  if (char const* fixed = std::getenv("NTP_DIFFERENTIAL_SEED")) {
    first = static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
    seeds = 1;
  }
  for (int i = 0; i < seeds; ++i) {
    // The addition is unsigned and wraps, so a random start near the top is fine: after 4294967295
    // comes seed 0.
    std::uint32_t seed = first + static_cast<std::uint32_t>(i);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with NTP_DIFFERENTIAL_SEED=" + std::to_string(seed) + ")");
    // Stops at the first failing seed, so the output holds one seed to rerun.
    if (!runSeed(seed)) break;
  }
}

}  // namespace
}  // namespace Ntp
