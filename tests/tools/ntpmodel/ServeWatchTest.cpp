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

// A process of the tool running in the background, its standard input from
// a file and its outputs into files of the scratch directory.
struct Background {
  pid_t pid = -1;
  std::string out, err;

  // prefix: a program and its arguments that run the tool (setpriv ...).
  Background(tool::Scratch const& scratch, std::vector<std::string> const& args, std::string const& input,
             std::vector<std::string> const& prefix = {}) {
    std::string in = scratch.file("bg-stdin", input);
    out = scratch.path("bg-stdout");
    err = scratch.path("bg-stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv = prefix;
    argv.push_back(NTPMODEL);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit status, or -1 when it did not exit by itself within 10 s.
  int wait() {
    for (int i = 0; i < 1000; ++i) {
      int wstatus = 0;
      if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};

bool exists(std::string const& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Waits up to 10 s for the server's socket file.
bool socketAppears(std::string const& path) {
  for (int i = 0; i < 1000; ++i) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string const kDemo =
    "mirror: ntp set server[Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': '192.0.2.10'})] Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': '192.0.2.10'}), 'prefer': False, 'version': 0, 'sourceIntf': '', 'burst': False, 'iburst': True, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0})\n"
    "mirror: ntp set server[Value('Ntp::VrfAndHost', ** {'vrf': 'default', 'ipOrHost': 'ntp1.example.net'})] Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'default', 'ipOrHost': 'ntp1.example.net'}), 'prefer': True, 'version': 4, 'sourceIntf': '', 'burst': False, 'iburst': True, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0})\n"
    "mirror: ntp set symmetricKey[1] Value('Ntp::SymmetricKey', ** {'keyId': 1, 'keyType': 'sha1', 'secret': <hidden>})\n"
    "mirror: ntp set trustedKeys '1'\n"
    "mirror: ntp set doAuthentication True\n"
    "mirror: ntp set serverModeEnabledIntf['Ethernet1'] True\n"
    "mirror: ntp-status set restartsOnIntfChangesEnabled False\n"
    "mirror: ntp del server[Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': '192.0.2.10'})]\n"
    "mirror: ntp set serverModeDisabledIntf['Management1'] True\n"
    "mirror: ntp set doAuthentication False\n"
    "mirror state:\n"
    "ntp server[Value('Ntp::VrfAndHost', ** {'vrf': 'default', 'ipOrHost': 'ntp1.example.net'})] Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'default', 'ipOrHost': 'ntp1.example.net'}), 'prefer': True, 'version': 4, 'sourceIntf': '', 'burst': False, 'iburst': True, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0})\n"
    "ntp symmetricKey[1] Value('Ntp::SymmetricKey', ** {'keyId': 1, 'keyType': 'sha1', 'secret': <hidden>})\n"
    "ntp trustedKeys '1'\n"
    "ntp doAuthentication False\n"
    "ntp defaultSourceIntf Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''})\n"
    "ntp serverModeEnabledDefault False\n"
    "ntp serverModeDisabledIntf['Management1'] True\n"
    "ntp serverModeEnabledIntf['Ethernet1'] True\n"
    "ntp-status restartsOnIntfChangesEnabled False\n"
    "demo: the mirror equals the source, nothing was sent back\n";

TEST(Demo, PrintsWhatTheMirrorReceivedAndThatItEqualsTheSource) {
  tool::Result r = tool::run({"demo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kDemo);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("example-secret"), std::string::npos);
}

std::string const kHost = "Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp1'})";
std::string const kServer = "Value('Ntp::Server', ** {'vrfAndHost': " + kHost +
                            ", 'prefer': False, 'version': 0, 'sourceIntf': '', 'burst': False, 'iburst': True, "
                            "'minpoll': 0, 'maxpoll': 0, 'keyId': 0})";
std::string const kScript =
    "add server Value('Ntp::Server', ** {'vrfAndHost': " + kHost + ", 'iburst': True})\n"
    "add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': 'hunter2'})\n"
    "set doAuthentication True\n";
std::string const kFinal =
    "final state:\n"
    "ntp server[" + kHost + "] " + kServer + "\n"
    "ntp symmetricKey[3] Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': SECRET})\n"
    "ntp trustedKeys '3'\n"
    "ntp doAuthentication True\n"
    "ntp defaultSourceIntf Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''})\n"
    "ntp serverModeEnabledDefault False\n"
    "ntp-status restartsOnIntfChangesEnabled True\n";

std::string withSecret(std::string text, std::string const& secret) {
  text.replace(text.find("SECRET"), 6, secret);
  return text;
}

// The lines of text before "final state:", sorted: edits from standard
// input may reach the server before or after the peer connects, so they
// arrive in the initial transfer or as changes, in either order.
std::vector<std::string> changeLines(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text.substr(0, text.find("final state:\n")));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ServeWatch, WatchMirrorsTheScriptAndStdinEditsAndPrintsTheFinalState) {
  for (bool show : {false, true}) {
    SCOPED_TRACE(show);
    tool::Scratch scratch;
    std::string socket = scratch.path("ntp.sock");
    std::string script = scratch.file("edits", kScript);
    // A good line, a bad one (reported with its line number), a good one.
    Background serve(scratch, {"serve", "--once", socket, script}, "set trustedKeys '3'\nset bogus 1\n\n");
    ASSERT_TRUE(socketAppears(socket));
    struct stat st;
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> args = {"watch", socket};
    if (show) args.push_back("--show-secrets");
    tool::Result w = tool::run(args);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    std::string secret = show ? "'hunter2'" : "<hidden>";
    ASSERT_NE(w.out.find("final state:\n"), std::string::npos) << w.out;
    EXPECT_EQ(w.out.substr(w.out.find("final state:\n")), withSecret(kFinal, secret));
    std::vector<std::string> expected = {
        "ntp set doAuthentication True",
        "ntp set server[" + kHost + "] " + kServer,
        "ntp set symmetricKey[3] Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': " + secret +
            "})",
        "ntp set trustedKeys '3'",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changeLines(w.out), expected);
    EXPECT_EQ(serve.wait(), 0);
    EXPECT_EQ(tool::slurp(serve.err),
              "<stdin>:2:5: Ntp::Config has no attribute 'bogus'\n"
              "  set bogus 1\n"
              "      ^\n");
    EXPECT_EQ(tool::slurp(serve.out), "");
    EXPECT_FALSE(exists(socket));
  }
}

TEST(ServeWatch, ServeEndsOnSigtermAndRemovesItsSocket) {
  for (int sig : {SIGTERM, SIGINT}) {
    tool::Scratch scratch;
    std::string socket = scratch.path("ntp.sock");
    // Standard input ends at once; without --once that does not end serve.
    Background serve(scratch, {"serve", socket}, "");
    ASSERT_TRUE(socketAppears(socket));
    ::kill(serve.pid, sig);
    EXPECT_EQ(serve.wait(), 0);
    EXPECT_EQ(tool::slurp(serve.err), "");
    EXPECT_FALSE(exists(socket));
  }
}

TEST(ServeWatch, SocketPathsAndScriptsThatCannotBeUsed) {
  tool::Scratch scratch;
  std::string missing = scratch.path("no/such/dir/ntp.sock");
  std::string tooLong = "/tmp/" + std::string(110, 'a');
  std::string plainFile = scratch.file("plain", "not a socket");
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
      {{"serve", plainFile}, "ntpmodel serve: bind " + plainFile + ": Address already in use\n"},
      {{"watch", plainFile}, "ntpmodel watch: connect " + plainFile + ": Connection refused\n"},
      {{"serve", socket, bad},
       bad + ":2:22: expected True or False\n  set doAuthentication Maybe\n                       ^\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    tool::Result r = tool::run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Nothing was served for the bad script, and the plain file is left alone.
  EXPECT_FALSE(exists(socket));
  EXPECT_EQ(tool::slurp(plainFile), "not a socket");
}

// A serve of another user: each side refuses the other and says why. Only
// root can start a process as another user, so elsewhere this is skipped.
TEST(ServeWatch, PeersOfAnotherUserAreRefused) {
  char const* setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || ::access(setpriv, X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  tool::Scratch scratch;
  std::string dir = scratch.path("");
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  std::string socket = scratch.path("ntp.sock");
  Background serve(scratch, {"serve", "--once", socket}, "",
                   {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_TRUE(socketAppears(socket));
  tool::Result w = tool::run({"watch", socket});
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.err, "ntpmodel watch: the server at " + socket + " runs as uid 65534, not as this user (uid 0)\n");
  EXPECT_EQ(w.out, "");
  // The server has refused the peer when it reports it.
  std::string err;
  for (int i = 0; i < 500 && err.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    err = tool::slurp(serve.err);
  }
  EXPECT_TRUE(err.starts_with("ntpmodel serve: refused a peer (pid ")) << err;
  EXPECT_TRUE(err.ends_with("): uid 0 is not the server's user (uid 65534)\n")) << err;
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
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0) {
    ::close(listener);
    return {};
  }
  std::thread server([listener, bytes] {
    int peer = ::accept(listener, nullptr, nullptr);
    if (peer >= 0) {
      if (::write(peer, bytes.data(), bytes.size()) < 0) {}
      ::close(peer);
    }
  });
  tool::Result r = tool::run({"watch", path});
  server.join();
  ::close(listener);
  return r;
}

// A peer never served is a failure, with no state: a server that sends no
// greeting, a part of one, the greeting alone, or bytes that are not a
// greeting.
TEST(ServeWatch, AServerThatNeverBeganItsStreamIsAnError) {
  std::string const closed = "ntpmodel watch: the server closed the connection before its stream began\n";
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
  Background serve(scratch, {"serve", "--format=json", "--once", socket, scratch.file("edits", kScript)},
                   "set bogus 1\n");
  ASSERT_TRUE(socketAppears(socket));
  tool::Result w = tool::run({"watch", "--format=json", "--show-secrets", socket});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.err, "");
  std::vector<std::string> lines;
  std::istringstream in(w.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << w.out;
  std::string const host = "{\"vrf\":\"mgmt\",\"ipOrHost\":\"ntp1\"}";
  std::string const server = "{\"vrfAndHost\":" + host +
                             ",\"prefer\":false,\"version\":0,\"sourceIntf\":\"\",\"burst\":false,\"iburst\":true,"
                             "\"minpoll\":0,\"maxpoll\":0,\"keyId\":0}";
  std::string const key = "{\"keyId\":3,\"keyType\":\"sha1\",\"secret\":\"hunter2\"}";
  EXPECT_EQ(lines[0], "{\"entity\":\"ntp\",\"change\":\"set\",\"attribute\":\"server\",\"key\":" + host +
                          ",\"value\":" + server + "}");
  EXPECT_EQ(lines[1], "{\"entity\":\"ntp\",\"change\":\"set\",\"attribute\":\"symmetricKey\",\"key\":3,\"value\":" +
                          key + "}");
  EXPECT_EQ(lines[2], "{\"entity\":\"ntp\",\"change\":\"set\",\"attribute\":\"doAuthentication\",\"value\":true}");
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
  EXPECT_EQ(back.out, config + "\n") << back.err;
  EXPECT_EQ(serve.wait(), 0);
  EXPECT_EQ(tool::slurp(serve.err), "{\"error\":\"Ntp::Config has no attribute 'bogus'\",\"source\":\"<stdin>\","
                                    "\"line\":1,\"column\":5,\"field\":null}\n");
  // A server that cannot be reached, as JSON too.
  tool::Result none = tool::run({"watch", "--format=json", scratch.path("absent.sock")});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "{\"error\":\"connect " + scratch.path("absent.sock") + ": No such file or directory\"}\n");
}

}  // namespace
