// serve, watch and demo run as processes: the demo exactly as the README
// runs it, a serve and a watch over a socket path in a scratch directory,
// edits from a script and from standard input, and the socket paths and
// scripts that cannot be used.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Tool.h"

namespace {

using tool::Background;

// Checks serve, watch, demo and the capture that dump reads by their exit status, their output and
// the files they leave. Most tests follow one path: a scratch directory supplies the socket path,
// serve starts in the background, the test waits for the socket, watch runs to its end, and serve
// is waited for before its log is read. With --once serve ends after its peer; without it the test
// ends serve with a signal. Where timing can change the order of lines, they are sorted or
// separated before comparison, and pids are replaced by P.
bool exists(std::string const& path) {
  struct stat st;
  // lstat looks at the path itself and does not follow a link, so a link whose target is gone
  // still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

using tool::socketAppears;

// The state part follows from the changes above it: the mgmt server was added and deleted, so one
// server remains, and doAuthentication went True and then False. defaultSourceIntf and
// serverModeEnabledDefault were never changed, so they show up in the state alone. The state lists
// attributes in a fixed order, which puts serverModeDisabledIntf before serverModeEnabledIntf
// although it was set later.
std::string const kDemo =
    "mirror: add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': '192.0.2.10'}), 'prefer': False, 'version': 0, 'sourceIntf': '', 'burst': False, 'iburst': True, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0}) # ntp\n"
    "mirror: add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'default', 'ipOrHost': 'ntp1.example.net'}), 'prefer': True, 'version': 4, 'sourceIntf': '', 'burst': False, 'iburst': True, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0}) # ntp\n"
    "mirror: add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 1, 'keyType': 'sha1', 'secret': <hidden>}) # ntp\n"
    "mirror: set trustedKeys '1' # ntp\n"
    "mirror: set doAuthentication True # ntp\n"
    "mirror: set serverModeEnabledIntf['Ethernet1'] True # ntp\n"
    "mirror: set restartsOnIntfChangesEnabled False # ntp-status\n"
    "mirror: del server Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': '192.0.2.10'}) # ntp\n"
    "mirror: set serverModeDisabledIntf['Management1'] True # ntp\n"
    "mirror: set doAuthentication False # ntp\n"
    "mirror state:\n"
    "add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'default', 'ipOrHost': 'ntp1.example.net'}), 'prefer': True, 'version': 4, 'sourceIntf': '', 'burst': False, 'iburst': True, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0}) # ntp\n"
    "add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 1, 'keyType': 'sha1', 'secret': <hidden>}) # ntp\n"
    "set trustedKeys '1' # ntp\n"
    "set doAuthentication False # ntp\n"
    "set defaultSourceIntf Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''}) # ntp\n"
    "set serverModeEnabledDefault False # ntp\n"
    "set serverModeDisabledIntf['Management1'] True # ntp\n"
    "set serverModeEnabledIntf['Ethernet1'] True # ntp\n"
    "set restartsOnIntfChangesEnabled False # ntp-status\n"
    "demo: the mirror equals the source, nothing was sent back\n";

TEST(Demo, PrintsWhatTheMirrorReceivedAndThatItEqualsTheSource) {
  tool::Result r = tool::run({"demo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kDemo);
  EXPECT_EQ(r.err, "");
  // The comparison with kDemo already implies this, but this check still fails if kDemo is ever
  // updated from output that shows the secret.
  EXPECT_EQ(r.out.find("example-secret"), std::string::npos);
}

std::string const kHost = "Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp1'})";
// The full form in which a server is printed. kScript gives just vrfAndHost and iburst, so the
// other fields here are the defaults the tool fills in. It is built from kHost, which must stay
// defined above it.
std::string const kServer = "Value('Ntp::Server', ** {'vrfAndHost': " + kHost +
                            ", 'prefer': False, 'version': 0, 'sourceIntf': '', 'burst': False, 'iburst': True, "
                            "'minpoll': 0, 'maxpoll': 0, 'keyId': 0})";
std::string const kScript =
    "add server Value('Ntp::Server', ** {'vrfAndHost': " + kHost + ", 'iburst': True})\n"
    "add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': 'hunter2'})\n"
    "set doAuthentication True\n";
// SECRET is a placeholder that withSecret replaces with either the mask or the quoted secret.
// trustedKeys '3' comes from the edits on standard input, not from kScript.
std::string const kFinal =
    "# final state\n"
    "add server " + kServer + " # ntp\n"
    "add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': SECRET}) # ntp\n"
    "set trustedKeys '3' # ntp\n"
    "set doAuthentication True # ntp\n"
    "set defaultSourceIntf Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''}) # ntp\n"
    "set serverModeEnabledDefault False # ntp\n"
    "set restartsOnIntfChangesEnabled True # ntp-status\n";

std::string withSecret(std::string text, std::string const& secret) {
  // The text must contain SECRET in capitals: with no match find returns npos and replace throws
  // std::out_of_range. The field name 'secret' does not match, as the search minds case.
  text.replace(text.find("SECRET"), 6, secret);
  return text;
}

// The lines of text before "# final state", sorted: edits from standard
// input may reach the server before or after the peer connects, so they
// arrive in the initial transfer or as changes, in either order.
std::vector<std::string> changeLines(std::string const& text) {
  std::vector<std::string> lines;
  // Without the marker find returns npos and the whole text is taken. Repeated lines are kept, so
  // a change printed twice makes the comparison fail.
  std::istringstream in(text.substr(0, text.find("# final state\n")));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// serve's log apart: its lines about peers ("ntpmodel serve: peer ...",
// pids as P), and the others.
std::pair<std::string, std::string> peerLinesApart(std::string const& log) {
  std::pair<std::string, std::string> apart;
  std::istringstream in(tool::withoutPids(log));
  // Lines keep their order within each half; only the order between the two halves is lost.
  // getline drops the newline, so it is put back.
  for (std::string l; std::getline(in, l);) (l.starts_with("ntpmodel serve: peer ") ? apart.first : apart.second) += l + "\n";
  return apart;
}

TEST(ServeWatch, WatchMirrorsTheScriptAndStdinEditsAndPrintsTheFinalState) {
  // serve gets the same arguments in both rounds, so it is the option on watch alone that decides
  // whether the secret is printed. A new scratch directory per round keeps the socket path free.
  for (bool show : {false, true}) {
    SCOPED_TRACE(show);
    tool::Scratch scratch;
    std::string socket = scratch.path("ntp.sock");
    std::string script = scratch.file("edits", kScript);
    // A good line, a bad one (reported with its line number), a good one.
    Background serve(scratch, {"serve", "--once", socket, script}, "set trustedKeys '3'\nset bogus 1\n\n");
    // watch does not wait for a server: on a path with no socket its connect fails at once, so it
    // must not start earlier.
    ASSERT_TRUE(socketAppears(socket));
    struct stat st;
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. 0600 lets the owner alone read
    // and write the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> args = {"watch", socket};
    if (show) args.push_back("--show-secrets");
    tool::Result w = tool::run(args);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    std::string secret = show ? "'hunter2'" : "<hidden>";
    // The next line uses this position as the start of substr, which would throw on npos, so the
    // test stops here with the output shown.
    ASSERT_NE(w.out.find("# final state\n"), std::string::npos) << w.out;
    // Unlike the changes, the final state has a fixed order, so it is compared as printed.
    EXPECT_EQ(w.out.substr(w.out.find("# final state\n")), withSecret(kFinal, secret));
    std::vector<std::string> expected = {
        "set doAuthentication True # ntp",
        "add server " + kServer + " # ntp",
        "add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': " + secret +
            "}) # ntp",
        "set trustedKeys '3' # ntp",
    };
    // Sorted the same way as changeLines sorts its result, so the list above can be written in any
    // order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changeLines(w.out), expected);
    // --once makes serve end after this peer. Its log and the socket's removal are checked only
    // after the wait, when nothing more can be written.
    EXPECT_EQ(serve.wait(), 0);
    // The peer's lines in their order; the report of the bad line, which
    // may come before or after the peer, as a script's report.
    auto [peerLines, rest] = peerLinesApart(tool::slurp(serve.err));
    EXPECT_EQ(peerLines,
              "ntpmodel serve: peer 1 (pid P) accepted\n"
              "ntpmodel serve: peer 1 (pid P) closed: serve ends\n");
    // "set " takes four characters, so bogus starts at column 5. The quoted line is indented by
    // two, which puts the caret after six spaces. The good edit before the bad line still took
    // effect, as trustedKeys in the final state shows.
    EXPECT_EQ(rest,
              "ntpmodel serve: listening on " + socket + "\n"
              "ntpmodel serve: <stdin>:2:5: Ntp::Config has no attribute 'bogus'\n"
              "  set bogus 1\n"
              "      ^\n");
    EXPECT_EQ(tool::slurp(serve.out), "");
    EXPECT_FALSE(exists(socket));
  }
}

TEST(ServeWatch, ServeEndsOnSigtermSigintAndSighupAndRemovesItsSocket) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    tool::Scratch scratch;
    std::string socket = scratch.path("ntp.sock");
    // Standard input ends at once; without --once that does not end serve.
    Background serve(scratch, {"serve", socket}, "");
    // The listening line and the removal of the socket are expected only of a serve that is up, so
    // the signal must wait for the socket.
    ASSERT_TRUE(socketAppears(socket));
    ::kill(serve.pid, sig);
    // Status 0 means that serve treats these signals as an orderly end, which leaves it time to
    // remove its socket.
    EXPECT_EQ(serve.wait(), 0);
    EXPECT_EQ(tool::slurp(serve.err), "ntpmodel serve: listening on " + socket + "\n");
    EXPECT_FALSE(exists(socket));
  }
}

TEST(ServeWatch, SocketPathsAndScriptsThatCannotBeUsed) {
  tool::Scratch scratch;
  std::string missing = scratch.path("no/such/dir/ntp.sock");
  // 5 bytes of "/tmp/" and 110 letters make the 115 bytes in the message. The limit of 107 is the
  // 108 bytes of sun_path on Linux less the closing null.
  std::string tooLong = "/tmp/" + std::string(110, 'a');
  std::string plainFile = scratch.file("plain", "not a socket");
  std::string directory = scratch.path("directory");
  ::mkdir(directory.c_str(), 0700);
  // The link points at a regular file, yet the expected message names a symbolic link: serve
  // reports what is at the path itself, not the link's target.
  std::string link = scratch.path("link");
  if (::symlink(plainFile.c_str(), link.c_str()) != 0) {}
  std::string bad = scratch.file("bad", "set doAuthentication True\nset doAuthentication Maybe\n");
  std::string socket = scratch.path("ntp.sock");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{"watch", missing}, "ntpmodel watch: connect " + missing + ": No such file or directory\n"},
      {{"serve", missing}, "ntpmodel serve: bind " + missing + ": No such file or directory\n"},
      {{"watch", tooLong}, "ntpmodel watch: socket path too long (115 bytes, at most 107): " + tooLong + "\n"},
      {{"serve", tooLong}, "ntpmodel serve: socket path too long (115 bytes, at most 107): " + tooLong + "\n"},
      {{"watch", ""}, "ntpmodel watch: socket path is empty\n"},
      {{"serve", plainFile}, "ntpmodel serve: bind " + plainFile + ": Address already in use (a regular file is there)\n"},
      {{"serve", directory}, "ntpmodel serve: bind " + directory + ": Address already in use (a directory is there)\n"},
      {{"serve", link}, "ntpmodel serve: bind " + link + ": Address already in use (a symbolic link is there)\n"},
      {{"watch", plainFile}, "ntpmodel watch: connect " + plainFile + ": Connection refused\n"},
      {{"serve", socket, bad},
       "ntpmodel serve: " + bad + ":2:22: expected True or False\n  set doAuthentication Maybe\n                       ^\n"},
  };
  for (Case const& c : cases) {
    // The trace reads the first two arguments, so a new case needs at least a command and a path.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    tool::Result r = tool::run(c.args);
    // These failures happen while running, with status 1; a misused option ends with status 2, as
    // in the capture cases at the end.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Nothing was served for the bad script, and the plain file is left alone.
  EXPECT_FALSE(exists(socket));
  // A bind that finds the path taken must not clear it away, or serve would delete a file that is
  // not its own.
  EXPECT_EQ(tool::slurp(plainFile), "not a socket");
}

// A serve of another user: each side refuses the other and says why. Only
// root can start a process as another user, so elsewhere this is skipped.
TEST(ServeWatch, PeersOfAnotherUserAreRefused) {
  char const* setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || ::access(setpriv, X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  tool::Scratch scratch;
  std::string dir = scratch.path("");
  // The scratch directory belongs to root, and the server running as uid 65534 must be able to
  // create its socket in it.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  std::string socket = scratch.path("ntp.sock");
  // setpriv starts serve with uid and gid 65534 and without root's supplementary groups, while the
  // test and watch stay root.
  Background serve(scratch, {"serve", "--once", socket}, "",
                   tool::Spawn{{setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"}});
  ASSERT_TRUE(socketAppears(socket));
  // Root can connect whatever the socket's mode is, so the connection itself succeeds and the
  // comparison of uids is what fails.
  tool::Result w = tool::run({"watch", socket});
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.err, "ntpmodel watch: the server at " + socket + " runs as uid 65534, not as this user (uid 0)\n");
  EXPECT_EQ(w.out, "");
  // The server has refused the peer when it reports it.
  EXPECT_EQ(tool::withoutPids(tool::waitForText(serve.err, "refused")),
            "ntpmodel serve: listening on " + socket + "\n"
            "ntpmodel serve: refused a peer (pid P): uid 0 is not the server's user (uid 65534)\n");
}

// A server that is not serve: it accepts one peer, writes bytes, and
// closes. Returns what watch did.
tool::Result watchAServerThatSends(std::string const& bytes) {
  tool::Scratch scratch;
  std::string path = scratch.path("fake.sock");
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // The socket is bound and listening before watch starts, so there is no need to wait for it: a
  // connection made before accept runs is held in the queue.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0) {
    ::close(listener);
    // The caller sees an empty err, which matches none of its expected messages, so a failed setup
    // shows up as a failed case.
    return {};
  }
  // The thread is needed because tool::run returns only when watch has ended, and watch needs its
  // peer served meanwhile. The captures are copies, so the thread depends on no local of this
  // function.
  std::thread server([listener, bytes] {
    int peer = ::accept(listener, nullptr, nullptr);
    if (peer >= 0) {
      // The result is of no interest: what watch reports is the test. With empty bytes nothing is
      // sent and the peer just sees the close.
      if (::write(peer, bytes.data(), bytes.size()) < 0) {}
      ::close(peer);
    }
  });
  tool::Result r = tool::run({"watch", path});
  // Joined before the listener is closed, so accept never works on a closed descriptor, and before
  // the thread object is destroyed, which would end the program if it were still joinable.
  server.join();
  ::close(listener);
  return r;
}

// A peer never served is a failure, with no state: a server that sends no
// greeting, a part of one, the greeting alone, or bytes that are not a
// greeting.
TEST(ServeWatch, AServerThatNeverBeganItsStreamIsAnError) {
  std::string const closed = "ntpmodel watch: the server closed the connection before its stream began\n";
  // Bytes that contain zeros need an explicit length. Built from the literal alone, the 8-byte
  // greeting would stop at its first zero and become the 5 bytes of the case before it.
  struct Case {
    char const* what;
    std::string bytes;
    std::string err;
  } const cases[] = {
      {"nothing", "", closed},
      {"inside the greeting", std::string("KIVS\x01", 5), closed},
      {"after an accepted greeting", std::string("KIVS\x01\0\0\0", 8), closed},
      {"not a greeting", "HTTP/1.0 200 OK\r\n\r\nhello",
       "ntpmodel watch: connection lost: the server did not send a greeting\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    tool::Result r = watchAServerThatSends(c.bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // Not even the "# final state" heading may appear, or a script could take a failed watch for
    // an empty state.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

namespace {

// Under --format=json: watch prints each change as an object and the final
// state as edit's JSON states, which edit --from reads back; serve's
// reports of bad lines are JSON objects.
TEST(ServeWatch, JsonChangesFinalStateAndReports) {
  tool::Scratch scratch;
  std::string socket = scratch.path("ntp.sock");
  // The one line on standard input is bad and changes nothing, so the changes come from the script
  // alone and their order does not depend on timing.
  Background serve(scratch, {"serve", "--format=json", "--once", socket, scratch.file("edits", kScript)},
                   "set bogus 1\n");
  ASSERT_TRUE(socketAppears(socket));
  // --show-secrets puts the real secret in the output; a masked one could not make the trip
  // through edit below.
  tool::Result w = tool::run({"watch", "--format=json", "--show-secrets", socket});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.err, "");
  std::vector<std::string> lines;
  std::istringstream in(w.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Three script edits and one line for the whole final state. The lines are indexed below, so a
  // different number must stop the test here.
  ASSERT_EQ(lines.size(), 4u) << w.out;
  std::string const host = "{\"vrf\":\"mgmt\",\"ipOrHost\":\"ntp1\"}";
  std::string const server = "{\"vrfAndHost\":" + host +
                             ",\"prefer\":false,\"version\":0,\"sourceIntf\":\"\",\"burst\":false,\"iburst\":true,"
                             "\"minpoll\":0,\"maxpoll\":0,\"keyId\":0}";
  std::string const key = "{\"keyId\":3,\"keyType\":\"sha1\",\"secret\":\"hunter2\"}";
  // A collection member arrives as "set" with its key and its whole value, where the text form
  // says "add". A plain attribute such as doAuthentication has no key.
  EXPECT_EQ(lines[0], "{\"entity\":\"ntp\",\"change\":\"set\",\"attribute\":\"server\",\"key\":" + host +
                          ",\"value\":" + server + "}");
  EXPECT_EQ(lines[1], "{\"entity\":\"ntp\",\"change\":\"set\",\"attribute\":\"symmetricKey\",\"key\":3,\"value\":" +
                          key + "}");
  EXPECT_EQ(lines[2], "{\"entity\":\"ntp\",\"change\":\"set\",\"attribute\":\"doAuthentication\",\"value\":true}");
  // Attributes that no edit touched are written too, with their defaults: trustedKeys is an empty
  // string and the two sets are empty arrays. The same text serves as the expected state and as
  // the input of edit.
  std::string const config = "{\"type\":\"Ntp::Config\",\"name\":\"ntp\",\"attributes\":{\"server\":[" + server +
                             "],\"symmetricKey\":[" + key +
                             "],\"trustedKeys\":\"\",\"doAuthentication\":true,\"defaultSourceIntf\":{\"vrf\":"
                             "\"default\",\"intf\":\"\"},\"serverModeEnabledDefault\":false,\"serverModeDisabledIntf\":"
                             "[],\"serverModeEnabledIntf\":[]}}";
  EXPECT_EQ(lines[3], "{\"finalState\":[" + config +
                          ",{\"type\":\"Ntp::Status\",\"name\":\"ntp-status\",\"attributes\":{"
                          "\"restartsOnIntfChangesEnabled\":true}}]}");
  // The mirrored Config's state is a state edit reads.
  tool::Result back = tool::run({"edit", "--format=json", "--show-secrets", "--from", "-"}, config + "\n");
  // edit gets the state on standard input and must print it back byte for byte, so field order and
  // spacing count as well.
  EXPECT_EQ(back.out, config + "\n") << back.err;
  EXPECT_EQ(serve.wait(), 0);
  // The peer's events in their order, the report of the bad line before or
  // after them.
  std::vector<std::string> logLines;
  std::istringstream log(tool::withoutPids(tool::slurp(serve.err)));
  for (std::string l; std::getline(log, l);) logLines.push_back(l);
  std::string const error = "{\"error\":\"Ntp::Config has no attribute 'bogus'\",\"source\":\"<stdin>\","
                            "\"line\":1,\"column\":5,\"field\":null}";
  // erase on the end iterator is undefined, so the report must be found first. Only one copy is
  // removed; a second report would stay and fail the comparison below.
  ASSERT_NE(std::find(logLines.begin(), logLines.end(), error), logLines.end()) << tool::slurp(serve.err);
  logLines.erase(std::find(logLines.begin(), logLines.end(), error));
  EXPECT_EQ(logLines, (std::vector<std::string>{"{\"event\":\"listening on " + socket + "\"}",
                                             "{\"event\":\"peer 1 (pid P) accepted\"}",
                                             "{\"event\":\"peer 1 (pid P) closed: serve ends\"}"}));
  // A server that cannot be reached, as JSON too.
  tool::Result none = tool::run({"watch", "--format=json", scratch.path("absent.sock")});
  EXPECT_EQ(none.status, 1);
  // This error belongs to no script line, so the object has no source, line, column or field.
  EXPECT_EQ(none.err, "{\"error\":\"connect " + scratch.path("absent.sock") + ": No such file or directory\"}\n");
}

}  // namespace

namespace {

// watch --capture writes the stream it receives, from the format message
// on, which dump decodes exactly; with the greeting before it (a capture of
// the socket's bytes) dump says so and decodes the same messages.
TEST(ServeWatch, CaptureIsTheStreamThatDumpReads) {
  tool::Scratch scratch;
  std::string socket = scratch.path("ntp.sock");
  // The edit is in the script and standard input is empty, so the value is part of the first
  // transfer and the messages have one fixed order.
  Background serve(scratch, {"serve", "--once", socket, scratch.file("edits", "set doAuthentication True\n")}, "");
  ASSERT_TRUE(socketAppears(socket));
  std::string capture = scratch.path("ntp.kval");
  tool::Result w = tool::run({"watch", "--capture", capture, socket});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(serve.wait(), 0);
  struct stat st;
  ASSERT_EQ(::lstat(capture.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A message starts 4 bytes plus its stated size after the one before: 0 + 4 + 28 gives 32, and
  // 32 + 4 + 57 gives 93. If one message changes size, the offsets after it all move.
  auto at = [](int offset, std::string const& text) { return "@" + std::to_string(offset) + " " + text + "\n"; };
  std::string const h25 = " (25 bytes, update 1, channel 0, sequence 0, reply 0): ";
  std::string const h28 = " (28 bytes, update 1, channel 0, sequence 0, reply 0): ";
  // A collection or set is sent between these two markers even when it is empty, as the four of
  // Ntp::Config are here.
  std::string const start = "marker 0, start of a full transfer (sequence 0)", end = "marker 2, end of the full transfer (sequence 0)";
  // The messages at their offsets in the stream.
  std::vector<std::pair<int, std::string>> const messages = {
      {0, "format message (28 bytes): version 1"},
      {32, "(1,0) attr 136 (57 bytes, update 1, channel 0, sequence 0, reply 0): announces Ntp::Config 'ntp' as (3,0)"},
      {93, "(3,0) attr 6 isNondestructing" + h25 + "set False"},
      {122, "(3,0) attr 258 server" + h28 + start},
      {154, "(3,0) attr 258 server" + h28 + end},
      {186, "(3,0) attr 259 symmetricKey" + h28 + start},
      {218, "(3,0) attr 259 symmetricKey" + h28 + end},
      {250, "(3,0) attr 260 trustedKeys (36 bytes, update 1, channel 0, sequence 0, reply 0): piece 0..0 of 0: ''"},
      {290, "(3,0) attr 261 doAuthentication" + h25 + "set True"},
      {319, "(3,0) attr 262 defaultSourceIntf (39 bytes, update 1, channel 0, sequence 0, reply 0): set "
            "Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''})"},
      {362, "(3,0) attr 263 serverModeEnabledDefault" + h25 + "set False"},
      {391, "(3,0) attr 264 serverModeDisabledIntf" + h28 + start},
      {423, "(3,0) attr 264 serverModeDisabledIntf" + h28 + end},
      {455, "(3,0) attr 265 serverModeEnabledIntf" + h28 + start},
      {487, "(3,0) attr 265 serverModeEnabledIntf" + h28 + end},
      {519, "(1,0) attr 136 (64 bytes, update 1, channel 0, sequence 0, reply 0): announces Ntp::Status "
            "'ntp-status' as (5,0)"},
      {587, "(5,0) attr 6 isNondestructing" + h25 + "set False"},
      {616, "(5,0) attr 258 restartsOnIntfChangesEnabled" + h25 + "set True"},
      {645, "(1,0) attr 137 (24 bytes, update 1, channel 0, sequence 0, reply 0): in step: everything announced "
            "has been sent whole"},
  };
  // The counts follow from the messages above. Those per attribute add up to 15; the format
  // message, two announcements and the closing "in step" message make 19. The four full transfers
  // are the four pairs of markers.
  std::string const statistics =
      "statistics:\n"
      "  messages             19\n"
      "  format messages      1\n"
      "  announcements        2\n"
      "  full transfers       4\n"
      "  resumed walks        0\n"
      "  abandoned transfers  0\n"
      "  string pieces        1\n"
      "  strings completed    1\n"
      "  bad messages         0\n"
      "  cut                  no\n"
      "messages per attribute:\n"
      "  Ntp::Config isNondestructing              1\n"
      "  Ntp::Config server                        2\n"
      "  Ntp::Config symmetricKey                  2\n"
      "  Ntp::Config trustedKeys                   1\n"
      "  Ntp::Config doAuthentication              1\n"
      "  Ntp::Config defaultSourceIntf             1\n"
      "  Ntp::Config serverModeEnabledDefault      1\n"
      "  Ntp::Config serverModeDisabledIntf        2\n"
      "  Ntp::Config serverModeEnabledIntf         2\n"
      "  Ntp::Status isNondestructing              1\n"
      "  Ntp::Status restartsOnIntfChangesEnabled  1\n";
  // With shift 0 dump reads the capture as written. With shift 8 the 8-byte greeting is put before
  // it, and the offsets move by that much: the first announcement goes from 32 to 40.
  for (int shift : {0, 8}) {
    SCOPED_TRACE(shift);
    std::string expected = shift ? at(0, "greeting (8 bytes): accepted") : "";
    for (auto const& [offset, text] : messages) expected += at(offset + shift, text);
    std::string path = capture;
    // Written to a second file, so the capture itself stays as watch left it.
    if (shift) path = scratch.file("socket.bytes", std::string("KIVS\x01\0\0\0", 8) + tool::slurp(capture));
    tool::Result d = tool::run({"dump", path});
    EXPECT_EQ(d.status, 0);
    // The statistics are the same in both rounds: the greeting gets a line of its own but is not
    // counted as a message.
    EXPECT_EQ(d.out, expected + statistics);
    EXPECT_EQ(d.err, "");
  }
}

// A capture that cannot be written ends the watch as a lost connection,
// before any state; one that cannot be made, before anything.
TEST(ServeWatch, ACaptureThatCannotBeWritten) {
  tool::Scratch scratch;
  std::string socket = scratch.path("ntp.sock");
  // No --once here, since one serve has to last through the cases below.
  Background serve(scratch, {"serve", socket}, "");
  ASSERT_TRUE(socketAppears(socket));
  std::string const missing = scratch.path("no/such/dir/ntp.kval");
  // /dev/full can be opened but refuses writes, so that case fails only once the stream arrives
  // and is reported as a lost connection. The missing directory fails when the file is made. An
  // empty file name is a usage error, hence status 2.
  tool::expectCases({
      {"a full device", {"watch", "--capture", "/dev/full", socket}, "", 1, "",
       "ntpmodel watch: connection lost: cannot write /dev/full: No space left on device\n"},
      {"a missing directory", {"watch", "--capture", missing, socket}, "", 1, "",
       "ntpmodel watch: cannot write " + missing + ": No such file or directory\n"},
      {"no file name", {"watch", "--capture=", socket}, "", 2, "",
       "ntpmodel watch: --capture needs a file name\nTry 'ntpmodel watch --help'.\n"},
  });
  ::kill(serve.pid, SIGTERM);
  // Status 0 also shows that serve outlived a peer that broke off in the middle of its stream.
  EXPECT_EQ(serve.wait(), 0);
}

}  // namespace
