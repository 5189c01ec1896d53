// Running ntpmodel as a process, the way a shell would: arguments, bytes on
// standard input, and what comes back on standard output and standard error
// with the exit status.
//
// The build passes the tool's path (NTPMODEL) and the built libraries'
// paths (NTP_LIBRARY, KIV_LIBRARY). Standard input and the two outputs go
// through files in a scratch directory, so a large output never blocks.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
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

}  // namespace tool
