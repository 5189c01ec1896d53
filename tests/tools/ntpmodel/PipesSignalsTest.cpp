// serve, watch and dump as operators and scripts run them: a reader of the
// output that goes away, readiness and waiting for it, serve's log of its
// peers and its recurring errors, edits on standard input past the size of
// a script, a capture decoded as it is read, and control bytes in errors.
// Every wait is on a line, a descriptor or a process, never a fixed sleep.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cstdio>
#include <regex>

#include "Tool.h"

namespace {

using tool::Background;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A connected Unix-domain socket to path, close-on-exec; -1 on failure.
int rawConnect(std::string const& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A serve started with --ready-fd 3, and the line it wrote there once it
// listened.
struct ReadyServe {
  std::array<int, 2> ready = tool::closeOnExecPipe();
  Background process;
  std::string line;
  ReadyServe(tool::Scratch const& scratch, std::vector<std::string> args, std::string const& input,
             std::vector<std::string> const& prefix = {})
      : process(scratch, withReadyFd(std::move(args)), input, tool::Spawn{prefix, -1, -1, ready[1]}) {
    ::close(ready[1]);
    line = tool::readLine(ready[0]);
  }
  ~ReadyServe() { ::close(ready[0]); }
  static std::vector<std::string> withReadyFd(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--ready-fd", "3"});
    return args;
  }
};

std::string const kScript = "set trustedKeys '3'\nset doAuthentication True\n";
std::string const kState =
    "# final state\n"
    "set trustedKeys '3' # ntp\n"
    "set doAuthentication True # ntp\n"
    "set defaultSourceIntf Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''}) # ntp\n"
    "set serverModeEnabledDefault False # ntp\n"
    "set restartsOnIntfChangesEnabled True # ntp-status\n";

// `watch S | head -1`: once the reader has gone, watch ends as a program
// killed by SIGPIPE does, without a word, although nothing more arrives to
// be written; and so does dump.
TEST(Pipes, AReaderThatGoesAwayEndsWatchAndDumpQuietly) {
  tool::Scratch scratch;
  std::string socket = scratch.path("ntp.sock");
  ReadyServe serve(scratch, {"serve", socket, scratch.file("script", kScript)}, "");
  ASSERT_EQ(serve.line, "listening on " + socket);
  auto out = tool::closeOnExecPipe();
  Background watch(scratch, {"watch", socket}, "", tool::Spawn{{}, -1, out[1]});
  ::close(out[1]);
  EXPECT_EQ(tool::readLine(out[0]), "set trustedKeys '3' # ntp");
  ::close(out[0]);
  EXPECT_EQ(watch.wait(), 128 + SIGPIPE);
  EXPECT_EQ(tool::slurp(watch.err), "");

  // A capture of 20,000 format messages: far more lines than a pipe holds.
  std::string const format("\0\0\0\x1c\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0KvAL\0\x01", 32);
  std::string capture;
  for (int i = 0; i < 20000; ++i) capture += format;
  auto dumped = tool::closeOnExecPipe();
  Background dump(scratch, {"dump", scratch.file("capture.kval", capture)}, "", tool::Spawn{{}, -1, dumped[1]});
  ::close(dumped[1]);
  EXPECT_EQ(tool::readLine(dumped[0]), "@0 format message (28 bytes): version 1");
  ::close(dumped[0]);
  EXPECT_EQ(dump.wait(), 128 + SIGPIPE);
  EXPECT_EQ(tool::slurp(dump.err), "");
  ::kill(serve.process.pid, SIGTERM);
  EXPECT_EQ(serve.process.wait(), 0);
}

// dump prints each message as soon as its bytes are in, before its input
// ends, and holds no more than a message of it.
TEST(Pipes, DumpPrintsEachMessageAsItArrives) {
  tool::Scratch scratch;
  auto in = tool::closeOnExecPipe(), out = tool::closeOnExecPipe();
  Background dump(scratch, {"dump"}, "", tool::Spawn{{}, in[0], out[1]});
  ::close(in[0]);
  ::close(out[1]);
  std::string const format("\0\0\0\x1c\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0KvAL\0\x01", 32);
  // The first message in two writes: nothing before its last byte.
  ASSERT_EQ(::write(in[1], format.data(), 10), 10);
  ASSERT_EQ(::write(in[1], format.data() + 10, 22), 22);
  EXPECT_EQ(tool::readLine(out[0]), "@0 format message (28 bytes): version 1");
  ASSERT_EQ(::write(in[1], format.data(), 32), 32);
  EXPECT_EQ(tool::readLine(out[0]), "@32 format message (28 bytes): version 1");
  // Cut inside a length word at the end.
  ASSERT_EQ(::write(in[1], format.data(), 3), 3);
  ::close(in[1]);
  EXPECT_EQ(tool::readLine(out[0]), "@64 CUT: the stream ends inside a length word (3 of 4 bytes)");
  EXPECT_EQ(tool::readLine(out[0]), "statistics:");
  ::close(out[0]);
  EXPECT_EQ(dump.wait(), 1);
  EXPECT_EQ(tool::slurp(dump.err), "ntpmodel dump: <stdin>: 1 fault in the stream\n");
}

// serve says when it listens (on standard error and on --ready-fd), and
// watch --wait, started first, connects once it does: no race between
// them.
TEST(Readiness, WatchWaitsForAServeStartedAfterIt) {
  tool::Scratch scratch;
  std::string socket = scratch.path("ntp.sock");
  Background watch(scratch, {"watch", "--wait", "20", socket}, "");
  ReadyServe serve(scratch, {"serve", "--once", socket, scratch.file("script", kScript)}, "");
  EXPECT_EQ(serve.line, "listening on " + socket);
  EXPECT_EQ(tool::readLine(serve.ready[0]), "");  // and then the descriptor's end
  EXPECT_EQ(watch.wait(), 0);
  std::string out = tool::slurp(watch.out);
  EXPECT_EQ(out.substr(out.find("# final state")), kState);
  EXPECT_EQ(tool::slurp(watch.err), "");
  EXPECT_EQ(serve.process.wait(), 0);
  EXPECT_EQ(tool::withoutPids(tool::slurp(serve.process.err)),
            "ntpmodel serve: listening on " + socket +
                "\n"
                "ntpmodel serve: peer 1 (pid P) accepted\n"
                "ntpmodel serve: peer 1 (pid P) closed: serve ends\n");
}

TEST(Readiness, WaitsThatEndAndDescriptorsThatCannotBeUsed) {
  tool::Scratch scratch;
  std::string absent = scratch.path("absent.sock");
  tool::expectCases({
      {"the wait ends", {"watch", "--wait", "0.05", absent}, "", 1, "",
       "ntpmodel watch: connect " + absent + ": No such file or directory (waited 0.05 s)\n"},
      {"not a number", {"watch", "--wait", "soon", absent}, "", 2, "",
       "ntpmodel watch: --wait must be a number of seconds (0 to 1000000), not 'soon'\n"
       "Try 'ntpmodel watch --help'.\n"},
      {"negative", {"watch", "--wait=-1", absent}, "", 2, "",
       "ntpmodel watch: --wait must be a number of seconds (0 to 1000000), not '-1'\n"
       "Try 'ntpmodel watch --help'.\n"},
      {"a descriptor that is not open", {"serve", "--ready-fd", "9", absent}, "", 1, "",
       "ntpmodel serve: --ready-fd 9: Bad file descriptor\n"},
      {"not a descriptor", {"serve", "--ready-fd", "x", absent}, "", 2, "",
       "ntpmodel serve: --ready-fd must be a descriptor number, not 'x'\nTry 'ntpmodel serve --help'.\n"},
  });
  EXPECT_EQ(::access(absent.c_str(), F_OK), -1);
}

// serve's log: each peer accepted, dropped for a fault (with the reason)
// and closed; -q leaves only errors, which carry serve's prefix.
TEST(ServeLog, PeersAcceptedDroppedAndClosedAndQuiet) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    tool::Scratch scratch;
    std::string socket = scratch.path("ntp.sock");
    std::vector<std::string> args = {"serve", socket};
    if (quiet) args.push_back("-q");
    args.push_back(scratch.file("script", kScript));
    ReadyServe serve(scratch, args, "set bogus 1\n");
    ASSERT_EQ(serve.line, "listening on " + socket);
    // A peer that sends what is not a stream: its first four bytes read as
    // a length word.
    int garbage = rawConnect(socket);
    ASSERT_GE(garbage, 0);
    ASSERT_EQ(::write(garbage, "GET / HTTP/1.0\r\n\r\n", 18), 18);
    if (!quiet) tool::waitForText(serve.process.err, "dropped");
    ::close(garbage);
    // A watcher that leaves.
    auto out = tool::closeOnExecPipe();
    Background watch(scratch, {"watch", socket}, "", tool::Spawn{{}, -1, out[1]});
    ::close(out[1]);
    EXPECT_EQ(tool::readLine(out[0]), "set trustedKeys '3' # ntp");
    // Its state may or may not be whole yet: that is not what this tests.
    ::kill(watch.pid, SIGTERM);
    watch.wait();
    ::close(out[0]);
    if (!quiet) tool::waitForText(serve.process.err, "peer 2 (pid");
    if (!quiet) tool::waitForText(serve.process.err, "closed the connection");
    ::kill(serve.process.pid, SIGTERM);
    EXPECT_EQ(serve.process.wait(), 0);
    std::string const error =
        "ntpmodel serve: <stdin>:1:5: Ntp::Config has no attribute 'bogus'\n"
        "  set bogus 1\n"
        "      ^\n";
    std::string log = tool::withoutPids(tool::slurp(serve.process.err));
    if (quiet) {
      EXPECT_EQ(log, error);
      continue;
    }
    // The bad line may be read before or after the first peer came.
    ASSERT_NE(log.find(error), std::string::npos) << log;
    log.erase(log.find(error), error.size());
    EXPECT_EQ(log, "ntpmodel serve: listening on " + socket +
                       "\n"
                       "ntpmodel serve: peer 1 (pid P) accepted\n"
                       "ntpmodel serve: peer 1 (pid P) dropped: attribute-log message of 1195725856 bytes exceeds "
                       "the limit of 1048576 bytes\n"
                       "ntpmodel serve: peer 2 (pid P) accepted\n"
                       "ntpmodel serve: peer 2 (pid P) closed the connection\n");
  }
}

// Out of descriptors, accept(2) fails every 100 ms for as long as peers
// wait: the first failure is logged at once, then at most one line a second
// with the count of those held back.
TEST(ServeLog, ARecurringErrorIsRepeatedAtMostOnceASecondWithACount) {
  char const* prlimit = "/usr/bin/prlimit";
  if (::access(prlimit, X_OK) != 0) GTEST_SKIP() << "needs prlimit";
  // Out of descriptors, the sanitizers' runtime cannot check a dynamic type
  // (it probes memory through a pipe) and reports a fault that is not there.
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  tool::Scratch scratch;
  std::string socket = scratch.path("ntp.sock");
  ReadyServe serve(scratch, {"serve", socket}, "", {prlimit, "--nofile=24:24"});
  ASSERT_EQ(serve.line, "listening on " + socket);
  auto start = std::chrono::steady_clock::now();
  std::vector<int> peers;
  for (int i = 0; i < 40; ++i) peers.push_back(rawConnect(socket));
  std::string const failed = "ntpmodel serve: accept failed: Too many open files";
  std::string log = tool::waitForText(serve.process.err, " more times)");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::kill(serve.process.pid, SIGTERM);
  EXPECT_EQ(serve.process.wait(), 0);
  for (int fd : peers) ::close(fd);
  std::istringstream lines(tool::slurp(serve.process.err));
  std::regex const counted(failed + " \\([0-9]+ more times?\\)");
  int plain = 0, counts = 0;
  for (std::string l; std::getline(lines, l);) {
    if (l == failed) ++plain;
    if (std::regex_match(l, counted)) ++counts;
  }
  EXPECT_EQ(plain, 1) << log;
  EXPECT_GE(counts, 1) << log;
  EXPECT_LE(counts, 2 + static_cast<int>(seconds)) << log;
}

// Each edit line on standard input costs its own length: past the size
// of a script (1 MiB) every line is still applied, and a bad line is
// reported at its line.
TEST(ServeLog, StdinEditsPastTheSizeOfAScriptAreApplied) {
  tool::Scratch scratch;
  std::string socket = scratch.path("ntp.sock");
  std::string input;
  std::size_t const lines = 12000;
  for (std::size_t i = 1; i <= lines; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%06zu", i);
    input += "set trustedKeys '" + std::string(key) + std::string(80, 'x') + "'\n";
  }
  ASSERT_GT(input.size(), std::size_t{1} << 20);
  input += "set bogus 1\n";
  ReadyServe serve(scratch, {"serve", "--once", "-q", socket}, input);
  tool::Result w = tool::run({"watch", socket});
  EXPECT_EQ(w.status, 0);
  EXPECT_NE(w.out.find("set trustedKeys '012000" + std::string(80, 'x') + "' # ntp\n"), std::string::npos);
  EXPECT_EQ(serve.process.wait(), 0);
  EXPECT_EQ(tool::slurp(serve.process.err),
            "ntpmodel serve: <stdin>:12001:5: Ntp::Config has no attribute 'bogus'\n"
            "  set bogus 1\n"
            "      ^\n");
}

// A Config of n servers, as a script.
std::string serversScript(std::size_t n) {
  std::string script;
  for (std::size_t i = 0; i < n; ++i)
    script += "add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'ipOrHost': 'h" +
              std::to_string(i) + "'})})\n";
  return script;
}

std::size_t linesStartingWith(std::string const& text, std::string const& prefix) {
  std::size_t n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) n += l.starts_with(prefix);
  return n;
}

// A watcher whose output is a pipe that the test reads: once its first
// change has been read, the pipe fills and the watcher stops reading its
// socket, far from the end of a large transfer. rest() reads the remainder
// of its output up to its end.
struct StalledWatch {
  std::array<int, 2> out = tool::closeOnExecPipe();
  Background watch;

  StalledWatch(tool::Scratch const& scratch, std::string const& socket)
      : watch(scratch, {"watch", socket}, "", tool::Spawn{{}, -1, out[1]}) {
    ::close(out[1]);
    std::string first = tool::readLine(out[0]);
    EXPECT_TRUE(first.starts_with("add server ")) << first;
  }
  ~StalledWatch() {
    if (out[0] >= 0) ::close(out[0]);
  }
  StalledWatch(StalledWatch const&) = delete;
  StalledWatch& operator=(StalledWatch const&) = delete;

  std::string rest() {
    std::string r = tool::readAll(out[0]);
    ::close(out[0]);
    out[0] = -1;
    return r;
  }
};

// Stopped with SIGTERM in the middle of a transfer (its watcher does not
// read for a while), serve sends the rest before it closes: the watcher
// ends with the whole state.
TEST(Signals, ServeStoppedMidTransferSendsWhatItOwesFirst) {
  tool::Scratch scratch;
  std::string socket = scratch.path("ntp.sock");
  std::size_t const servers = 6000;
  ReadyServe serve(scratch, {"serve", socket, scratch.file("servers", serversScript(servers))}, "");
  ASSERT_EQ(serve.line, "listening on " + socket);
  StalledWatch stalled(scratch, socket);
  Background& watch = stalled.watch;
  tool::waitForText(serve.process.err, "accepted");
  ::kill(serve.process.pid, SIGTERM);
  std::string rest = stalled.rest();
  EXPECT_EQ(watch.wait(), 0);
  EXPECT_EQ(tool::slurp(watch.err), "");
  EXPECT_EQ(linesStartingWith(rest.substr(rest.find("# final state\n")), "add server "), servers);
  EXPECT_EQ(serve.process.wait(), 0);
  EXPECT_EQ(tool::withoutPids(tool::slurp(serve.process.err)),
            "ntpmodel serve: listening on " + socket +
                "\n"
                "ntpmodel serve: peer 1 (pid P) accepted\n"
                "ntpmodel serve: peer 1 (pid P) closed: serve ends\n");
}

// A watcher whose server dies in the middle of its transfer (SIGKILL:
// nothing is drained) says that its state is not whole, prints it as
// partial, and fails; so does one stopped before the transfer is in.
TEST(Signals, AWatcherWithoutTheWholeStateSaysSoAndFails) {
  for (bool killServe : {true, false}) {
    SCOPED_TRACE(killServe);
    tool::Scratch scratch;
    std::string socket = scratch.path("ntp.sock");
    // 10,000 servers: a stream far larger than the socket's buffers and the
    // watcher's, which hold what is in flight when serve dies.
    ReadyServe serve(scratch, {"serve", "-q", socket, scratch.file("servers", serversScript(10000))}, "");
    ASSERT_EQ(serve.line, "listening on " + socket);
    StalledWatch stalled(scratch, socket);
    Background& watch = stalled.watch;
    ::kill(killServe ? serve.process.pid : watch.pid, killServe ? SIGKILL : SIGTERM);
    std::string rest = stalled.rest();
    EXPECT_EQ(watch.wait(), 1);
    EXPECT_EQ(rest.find("# final state"), std::string::npos);
    ASSERT_NE(rest.find("# partial state\n"), std::string::npos);
    EXPECT_LT(linesStartingWith(rest.substr(rest.find("# partial state\n")), "add server "), 10000u);
    EXPECT_EQ(tool::slurp(watch.err),
              killServe ? "ntpmodel watch: the state is not complete: the server closed the connection before the "
                          "whole state arrived\n"
                        : "ntpmodel watch: the state is not complete: stopped before the whole state arrived\n");
  }
}

// A server that accepts and never sends: --timeout ends the wait for a
// first whole state; a server that sends it in time is watched as ever.
TEST(Signals, WatchTimeoutBoundsTheWaitForAWholeState) {
  tool::Scratch scratch;
  std::string path = scratch.path("silent.sock");
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The kernel queues the connection; nothing is ever accepted or sent.
  tool::Result r = tool::run({"watch", "--timeout", "0.2", path});
  ::close(listener);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ntpmodel watch: no complete state within 0.2 s\n");

  std::string socket = scratch.path("ntp.sock");
  ReadyServe serve(scratch, {"serve", "--once", "-q", socket, scratch.file("script", kScript)}, "");
  tool::Result w = tool::run({"watch", "--timeout", "20", socket});
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.out.substr(w.out.find("# final state")), kState);
  EXPECT_EQ(w.err, "");
  EXPECT_EQ(serve.process.wait(), 0);
}

// A control byte of the input quoted in an error reaches the terminal as
// an escape, as the text forms write it.
TEST(Errors, ControlBytesInMessagesAreEscaped) {
  tool::expectCases({
      {"check", {"check", "--type", "Ntp::Server", "Value('Ntp::Server', ** {'x\x1b]0;pwned\x07': 1})"}, "", 1, "",
       "ntpmodel check: <argument>:1:26: Server has no such attribute: x\\x1b]0;pwned\\x07\n"
       "  Value('Ntp::Server', ** {'x?]0;pwned?': 1})\n"
       "                           ^\n"},
      {"schema", {"schema", "Ntp::\x1b]0;x\x07"}, "", 1, "", "ntpmodel schema: unknown type 'Ntp::\\x1b]0;x\\x07'\n"},
      {"a file name", {"edit", "no\x1b[2Jsuch"}, "", 1, "",
       "ntpmodel edit: cannot read no\\x1b[2Jsuch: No such file or directory\n"},
      {"a command", {"\x1b]0;x\x07"}, "", 2, "", "ntpmodel: unknown command '\\x1b]0;x\\x07'\nTry 'ntpmodel --help'.\n"},
  });
}

}  // namespace
