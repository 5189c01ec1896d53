// The model library loaded while the type registry is not ready: the
// descriptors are made and filed without attributes, the handles stay empty,
// and nothing is registered later, even once the registry is ready.
#include "ModelLibrary.h"

namespace {

TEST(NotReadyProcess, DescriptorsWithoutAttributesAndNoLaterAttempt) {
  auto recorder = Kiv::makePtr<ModelLibrary::RecordingReactor>();
  recorder->state()->enabledIs(false);
  Kiv::IntrospectionReactor::globalIs(recorder);
  void* lib = ModelLibrary::load();
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(recorder->log.empty());
  ModelLibrary::expectUnregistered(lib);

  // Ready now: the accessors return the existing descriptors and register
  // nothing.
  recorder->state()->enabledIs(true);
  using Accessor = Kiv::KivType* (*)();
  auto configType = reinterpret_cast<Accessor>(dlsym(lib, "_ZN3Ntp6Config8_fwkTypeEv"));
  auto keyType = reinterpret_cast<Accessor>(dlsym(lib, "_ZN3Ntp16_fwkType_KeyTypeEv"));
  ASSERT_TRUE(configType && keyType);
  EXPECT_EQ(configType(), Kiv::KivType::typeNode("Ntp::Config"));
  EXPECT_EQ(keyType(), Kiv::KivType::typeNode("Ntp::KeyType"));
  EXPECT_TRUE(recorder->log.empty());
  ModelLibrary::expectUnregistered(lib);
}

}  // namespace
