// Running ntpmodel as a process, the way a shell would: arguments, bytes on
// standard input, and what comes back on standard output and standard error
// with the exit status.
//
// The build passes the tool's path (NTPMODEL) and the built libraries'
// paths (NTP_LIBRARY, KIV_LIBRARY). Standard input and the two outputs go
// through files in a scratch directory, so a large output never blocks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <sstream>
#include <array>
#include <string>
#include <vector>

extern char** environ;

namespace tool {

struct Result {
  int status = -1;  // the exit status, or -1 when the tool did not exit
  std::string out;
  std::string err;
};

// A scratch directory, removed with its files at the end of the test.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/ntpmodel-test-XXXXXX";
    char* d = ::mkdtemp(pattern);
    dir_ = d ? d : "/tmp";
  }
  ~Scratch() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) {}
  }
  std::string path(std::string const& name) const { return dir_ + "/" + name; }
  std::string file(std::string const& name, std::string const& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

 private:
  std::string dir_;
};

inline std::string slurp(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool with args, input on standard input, in the directory cwd
// (empty: the test's own).
inline Result run(std::vector<std::string> const& args, std::string const& input = "", std::string const& cwd = "") {
  Scratch scratch;
  std::string in = scratch.file("stdin", input), out = scratch.path("stdout"), err = scratch.path("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv = {NTPMODEL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  Result r;
  pid_t pid;
  if (posix_spawn(&pid, NTPMODEL, &actions, nullptr, cargv.data(), environ) == 0) {
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// A run of the tool and what it must give: the exit status, standard
// output and standard error, exactly.
struct Case {
  std::string what;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out;
  std::string err;
};

inline void expectCases(std::vector<Case> const& cases, std::string const& cwd = "") {
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(c.args, c.input, cwd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// How a Background process is started: a program and its arguments that
// run the tool (setpriv ...), and descriptors of the test (pipe ends,
// opened close-on-exec so that no other child holds them) given to it as
// its standard input or output, or as descriptor 3.
struct Spawn {
  std::vector<std::string> prefix;
  int stdinFd = -1;
  int stdoutFd = -1;
  int fd3 = -1;
};

// A process of the tool running in the background, its standard input from
// a file and its outputs into files of the scratch directory, unless spawn
// gives descriptors for them.
struct Background {
  pid_t pid = -1;
  std::string out, err;

  Background(Scratch const& scratch, std::vector<std::string> const& args, std::string const& input,
             Spawn const& spawn = {}) {
    static int serial = 0;
    std::string tag = std::to_string(++serial);
    std::string in = scratch.file("bg-stdin" + tag, input);
    out = scratch.path("bg-stdout" + tag);
    err = scratch.path("bg-stderr" + tag);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spawn.stdinFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, spawn.stdinFd, 0);
    else
      posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (spawn.stdoutFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, spawn.stdoutFd, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (spawn.fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, spawn.fd3, 3);
    std::vector<std::string> argv = spawn.prefix;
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
  Background(Background const&) = delete;
  Background& operator=(Background const&) = delete;

  // The exit status (128 + the signal for a process a signal ended, as a
  // shell gives it), or -1 when it did not end by itself within 20 s.
  int wait() {
    for (int i = 0; i < 2000; ++i) {
      int wstatus = 0;
      if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
        pid = -1;
        if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};

// A pipe whose ends are close-on-exec; {read end, write end}.
inline std::array<int, 2> closeOnExecPipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
  return {fds[0], fds[1]};
}

// One line read from fd (without its newline), waiting for it up to 20 s;
// what came when fd ended or the time ran out.
inline std::string readLine(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (char c; std::chrono::steady_clock::now() < deadline;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

// Everything read from fd until its end, waiting up to 60 s in all.
inline std::string readAll(int fd) {
  std::string text;
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// text with each "(pid N)" as "(pid P)": pids differ from run to run.
inline std::string withoutPids(std::string const& text) {
  return std::regex_replace(text, std::regex("\\(pid [0-9]+\\)"), "(pid P)");
}

// Waits up to 20 s for the file at path to hold a line that contains
// needle; returns the file's text then.
inline std::string waitForText(std::string const& path, std::string const& needle) {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text = slurp(path);
    if (text.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

// Waits up to 20 s for a server's socket file at path.
inline bool socketAppears(std::string const& path) {
  for (int i = 0; i < 2000; ++i) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace tool
