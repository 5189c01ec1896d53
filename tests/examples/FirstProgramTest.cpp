// The program of README.md's "A first program", built from the README's own
// text, runs as a process and prints exactly the output that the README
// shows for it, with exit status 0.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(FirstProgram, PrintsWhatTheReadmeShows) {
  std::ifstream shown(FIRST_PROGRAM_OUTPUT);
  ASSERT_TRUE(shown) << FIRST_PROGRAM_OUTPUT;
  std::ostringstream expected;
  expected << shown.rdbuf();

  FILE* p = ::popen(FIRST_PROGRAM, "r");
  ASSERT_NE(p, nullptr);
  std::string printed;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) printed.append(buf, n);
  int status = ::pclose(p);
  EXPECT_EQ(printed, expected.str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
