// The example program the README describes runs as a process, with no
// argument and no setup, and ends by saying that the mirror equals its
// source, with exit status 0.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

TEST(NtpExample, TheChildMirrorsEveryChangeAndEndsEqualToTheParent) {
  FILE* p = ::popen(NTP_EXAMPLE " 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> lines;
  char buf[4096];
  while (::fgets(buf, sizeof buf, p)) lines.emplace_back(buf);
  int status = ::pclose(p);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "mirror: state equals the source's (3 servers, 2 keys), nothing sent back\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Each change the parent made after the initial transfer arrived.
  std::string all;
  for (std::string const& l : lines) all += l;
  for (char const* change : {"'192.0.2.12'", "'192.0.2.11'}) removed", "key 7 (sha1, secret hidden)", "'Management1'",
                             "restartsOnIntfChangesEnabled = false"})
    EXPECT_NE(all.find(change), std::string::npos) << change << " in\n" << all;
  // The mirror said it was in step once, after the whole initial state and
  // before the changes that followed.
  std::size_t inStep = all.find("mirror: in step with the source (3 servers, 2 keys)\n");
  ASSERT_NE(inStep, std::string::npos) << all;
  EXPECT_EQ(all.find("mirror: in step", inStep + 1), std::string::npos) << all;
  EXPECT_LT(all.find("doAuthentication = true"), inStep) << all;
  EXPECT_GT(all.find("'192.0.2.12'"), inStep) << all;
  // Keys' secrets are never printed.
  for (char const* secret : {"first secret", "second secret", "a new secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
}

// The program that drives the library from its own libuv loop: in step
// with the two servers, then the third arrives, and the mirror ends equal.
TEST(NtpExample, AMirrorOverTheProgramsOwnLoopIsInStepThenSeesTheChange) {
#ifdef UV_MIRROR
  FILE* p = ::popen(UV_MIRROR " 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::string all;
  char buf[4096];
  while (::fgets(buf, sizeof buf, p)) all += buf;
  int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << all;
  std::size_t inStep = all.find("mirror: in step, servers");
  ASSERT_NE(inStep, std::string::npos) << all;
  EXPECT_EQ(all.find("192.0.2.12"), all.find("mirror: server 192.0.2.12 arrived\n") + 15) << all;
  EXPECT_GT(all.find("192.0.2.12"), inStep) << all;
  EXPECT_NE(all.find("192.0.2.10", inStep), std::string::npos) << all;
  EXPECT_NE(all.find("192.0.2.11", inStep), std::string::npos) << all;
  EXPECT_TRUE(all.ends_with("mirror: equal to the source\n")) << all;
#else
  GTEST_SKIP() << "built without libuv";
#endif
}

}  // namespace
