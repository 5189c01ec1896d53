// apply as a process against a running serve: a serve --writable takes the
// script and every watcher ends with it, a read-only serve refuses it and
// apply says what the serve holds instead, and scripts that must send
// nothing send nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "Tool.h"

namespace {

using tool::Background;

std::string const kSite =
    "add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': "
    "'ntp1'}), 'iburst': True})\n"
    "add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': 'hunter2'})\n"
    "set doAuthentication True\n";
std::string const kServer1 =
    "Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp1'}), "
    "'prefer': False, 'version': 0, 'sourceIntf': '', 'burst': False, 'iburst': True, 'minpoll': 0, 'maxpoll': 0, "
    "'keyId': 0})";
std::string const kKey = "Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': 'hunter2'})";
// What a watcher prints of kSite's initial transfer.
std::vector<std::string> const kSiteLines = {
    "add server " + kServer1 + " # ntp",
    "add symmetricKey " + kKey + " # ntp",
    "set doAuthentication True # ntp",
};

// The lines before "# final state", sorted (the order of changes of
// different attributes is the sender's), and the final state.
std::vector<std::string> changesOf(std::string const& out) {
  std::vector<std::string> lines;
  std::istringstream in(out.substr(0, out.find("# final state\n")));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}
std::string finalStateOf(std::string const& out) {
  std::size_t at = out.find("# final state\n");
  return at == std::string::npos ? "(no final state)\n" + out : out.substr(at);
}

// The final state a watcher of serve prints when serve's Config is what
// edit makes of script.
std::string expectedFinalState(std::string const& script) {
  tool::Result r = tool::run({"edit", "--show-secrets", "-"}, script);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string state = "# final state\n";
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) state += l + " # ntp\n";
  return state + "set restartsOnIntfChangesEnabled True # ntp-status\n";
}

using tool::socketAppears;

bool printed(Background const& b, std::string const& text) {
  return tool::waitForText(b.out, text).find(text) != std::string::npos;
}

// Ends a watcher as an operator would, with SIGTERM; its exit status.
int stop(Background& b) {
  ::kill(b.pid, SIGTERM);
  return b.wait();
}

// A serve of kSite at a socket in scratch, and watchers that have printed
// its initial transfer, so that apply's changes reach them as changes.
struct Served {
  tool::Scratch scratch;
  std::string socket = scratch.path("ntp.sock");
  Background serve;
  std::vector<std::unique_ptr<Background>> watchers;

  Served(std::vector<std::string> const& serveOptions, int watcherCount)
      : serve(scratch, withOperands(serveOptions), "") {
    EXPECT_TRUE(socketAppears(socket));
    for (int i = 0; i < watcherCount; ++i) {
      watchers.push_back(std::make_unique<Background>(scratch, std::vector<std::string>{"watch", "--show-secrets", socket}, ""));
      EXPECT_TRUE(printed(*watchers.back(), "set doAuthentication True # ntp\n"));
    }
  }
  std::vector<std::string> withOperands(std::vector<std::string> options) {
    options.insert(options.begin(), "serve");
    options.push_back(socket);
    options.push_back(scratch.file("site", kSite));
    return options;
  }
};

TEST(Apply, AWritableServeTakesTheScriptAndEveryWatcherEndsWithIt) {
  Served s({"--writable"}, 2);
  std::string const change =
      "del server Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp1'})\n"
      "add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'default', "
      "'ipOrHost': 'ntp2'}), 'version': 4})\n"
      "set trustedKeys '3'\n"
      "set serverModeEnabledIntf['Ethernet1'] True\n"
      "set doAuthentication False\n";
  tool::Result r = tool::run({"apply", s.socket, s.scratch.file("change", change)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Each watcher receives the script's changes as changes, and ends with
  // the state that the script gives applied to the served one.
  std::vector<std::string> changes = kSiteLines;
  for (std::string const& l : {
           std::string("del server Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp1'}) # ntp"),
           std::string("add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': "
                       "'default', 'ipOrHost': 'ntp2'}), 'prefer': False, 'version': 4, 'sourceIntf': '', 'burst': "
                       "False, 'iburst': False, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0}) # ntp"),
           std::string("set trustedKeys '3' # ntp"),
           std::string("set serverModeEnabledIntf['Ethernet1'] True # ntp"),
           std::string("set doAuthentication False # ntp"),
       })
    changes.push_back(l);
  std::sort(changes.begin(), changes.end());
  std::string const expected = expectedFinalState(kSite + change);
  for (auto& w : s.watchers) {
    for (std::string const& l : changes) EXPECT_TRUE(printed(*w, l + "\n")) << l;
    EXPECT_EQ(stop(*w), 0);
    std::string out = tool::slurp(w->out);
    EXPECT_EQ(changesOf(out), changes);
    EXPECT_EQ(finalStateOf(out), expected);
    EXPECT_EQ(tool::slurp(w->err), "");
    // What the watcher printed before its final state replays as an edit
    // script (its del and add lines too) and gives that state.
    tool::Result replay = tool::run({"edit", "--show-secrets", "-"}, out.substr(0, out.find("# final state\n")));
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.out, tool::run({"edit", "--show-secrets", "-"}, kSite + change).out);
  }
  // serve logged its peers coming and going, and nothing else: no change
  // was refused.
  EXPECT_EQ(stop(s.serve), 0);
  std::istringstream log(tool::withoutPids(tool::slurp(s.serve.err)));
  for (std::string l; std::getline(log, l);)
    EXPECT_TRUE(l == "ntpmodel serve: listening on " + s.socket ||
                (l.starts_with("ntpmodel serve: peer ") &&
                 (l.ends_with(" (pid P) accepted") || l.ends_with(" (pid P) closed the connection"))))
        << l;
}

TEST(Apply, AReadOnlyServeRefusesAndApplySaysWhatItHolds) {
  Served s({}, 1);
  tool::Result r = tool::run({"apply", s.socket, "-"}, "set trustedKeys '3'\nset doAuthentication False\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ntpmodel apply: the server does not hold every change (a serve takes its peers' changes only with "
            "--writable):\n"
            "  applied:     set trustedKeys '3'\n"
            "  applied:     set doAuthentication False\n"
            "  serve holds: set trustedKeys ''\n"
            "  serve holds: set doAuthentication True\n");
  // serve said so of apply's connection, its second peer.
  EXPECT_NE(tool::withoutPids(tool::waitForText(s.serve.err, "changed nothing"))
                .find("ntpmodel serve: peer 2 (pid P): a message changed nothing: write-update from readonly proxy: "
                      "ntp\n"),
            std::string::npos);
  // The watcher saw nothing change.
  Background& w = *s.watchers[0];
  EXPECT_EQ(stop(w), 0);
  std::string out = tool::slurp(w.out);
  std::vector<std::string> site = kSiteLines;
  std::sort(site.begin(), site.end());
  EXPECT_EQ(changesOf(out), site);
  EXPECT_EQ(finalStateOf(out), expectedFinalState(kSite));
}

// A script with an error, one that the served state refuses part way, and a
// server that is not there: apply fails and the serve's state is as it was.
TEST(Apply, ScriptsThatSendNothing) {
  Served s({"--writable"}, 1);
  std::string const missing = s.scratch.path("absent.sock");
  std::vector<tool::Case> const cases = {
      {"an error in the script", {"apply", s.socket}, "set doAuthentication False\nset trustedKeys\n", 1, "",
       "ntpmodel apply: <stdin>:2:16: set needs a value\n  set trustedKeys\n                 ^\n"},
      {"refused by the served state",
       {"apply", s.socket, "-"},
       "set doAuthentication False\ndel symmetricKey 9\n",
       1,
       "",
       "ntpmodel apply: <stdin>:2:1: cannot del symmetricKey: no member with key 9\n  del symmetricKey 9\n  ^\n"},
      {"no server", {"apply", missing, "-"}, "set doAuthentication False\n", 1, "",
       "ntpmodel apply: connect " + missing + ": No such file or directory\n"},
      {"no script", {"apply"}, "", 2, "", "ntpmodel apply: missing SOCKET\nTry 'ntpmodel apply --help'.\n"},
  };
  tool::expectCases(cases);
  // Nothing of them reached the serve: an empty script finds it as it was
  // and the watcher saw no change.
  tool::Result none = tool::run({"apply", s.socket, "/dev/null"});
  EXPECT_EQ(none.status, 0) << none.err;
  Background& w = *s.watchers[0];
  EXPECT_EQ(stop(w), 0);
  std::vector<std::string> site = kSiteLines;
  std::sort(site.begin(), site.end());
  EXPECT_EQ(changesOf(tool::slurp(w.out)), site);
}

}  // namespace
