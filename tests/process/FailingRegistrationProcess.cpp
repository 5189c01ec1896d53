// A registration that fails while the model library loads: the failure does
// not escape the loader (dlopen succeeds), and the library is left
// unregistered as when the registry is not ready.
#include "ModelLibrary.h"

namespace {

TEST(FailingRegistrationProcess, LoadSucceedsAndLeavesTheLibraryUnregistered) {
  auto recorder = Kiv::makePtr<ModelLibrary::RecordingReactor>();
  recorder->failOnType = "Server";
  Kiv::IntrospectionReactor::globalIs(recorder);
  void* lib = ModelLibrary::load();
  ASSERT_NE(lib, nullptr);
  // It got as far as the type that failed, and not further.
  ASSERT_FALSE(recorder->log.empty());
  EXPECT_EQ(recorder->log.front(), "namespace Ntp");
  EXPECT_EQ(recorder->log.back(), "exit");
  for (std::string const& line : recorder->log) EXPECT_EQ(line.find("Server"), std::string::npos) << line;
  ModelLibrary::expectUnregistered(lib);
}

}  // namespace
