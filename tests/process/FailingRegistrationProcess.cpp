// A registration that fails while the model library loads: the failure does
// not escape the loader (dlopen succeeds), and the library is left exactly
// as when the registry is not ready, the types registered before the
// failure included; the reactor's scopes are closed again, so the next
// library's types get their own namespace.
#include <algorithm>

#include "ModelLibrary.h"

namespace {

TEST(FailingRegistrationProcess, LoadSucceedsAndLeavesTheLibraryUnregistered) {
  auto recorder = Kiv::makePtr<ModelLibrary::RecordingReactor>();
  recorder->failOnType = "Server";
  Kiv::IntrospectionReactor::globalIs(recorder);
  void* lib = ModelLibrary::load();
  ASSERT_NE(lib, nullptr);
  // It got as far as the type that failed, and not further; the three
  // before it were registered whole, and the namespace was closed.
  ASSERT_FALSE(recorder->log.empty());
  EXPECT_EQ(recorder->log.front(), "namespace Ntp");
  for (char const* type : {"Version", "VrfAndHost", "VrfAndIntf"})
    EXPECT_NE(std::find(recorder->log.begin(), recorder->log.end(), std::string("type ") + type + " base -"),
              recorder->log.end())
        << type;
  ASSERT_GE(recorder->log.size(), 2u);
  EXPECT_EQ(recorder->log[recorder->log.size() - 2], "exit");  // VrfAndIntf
  EXPECT_EQ(recorder->log.back(), "exit");                     // the namespace
  for (std::string const& line : recorder->log) EXPECT_EQ(line.find("Server"), std::string::npos) << line;
  ModelLibrary::expectUnregistered(lib);

  // The next library registers in its own namespace.
  recorder->failOnType.clear();
  Kiv::Ptr<Kiv::KivType> thing = Kiv::makePtr<Kiv::KivType>("Thing", "", nullptr);
  recorder->handleNameSpace("Other");
  recorder->handleType(thing.get(), nullptr);
  EXPECT_EQ(thing->fullName().str(), "Other::Thing");
  recorder->handleScopeExit();
  recorder->handleScopeExit();
  EXPECT_EQ(recorder->scopeDepth(), 0u);
}

}  // namespace
