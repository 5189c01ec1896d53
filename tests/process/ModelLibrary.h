// What the programs that load the model library as a process does share:
// a reactor that records what it is fed, and loading libNtp with dlopen.
//
// These programs link the framework only. The model library is loaded by
// path (NTP_LIBRARY, set by the build) after the test has set the registry
// up, and its symbols are reached with dlsym.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kiv/Format.h"
#include "Kiv/IntrospectionReactor.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"

namespace ModelLibrary {

// One line per call: "namespace Ntp", "type Version base -", "attr Version
// 2 value 0x00220109/0x40000400 2 U8 - -" (flags, introspection, then the
// full names of the attribute's type, index type and key type, "-" for
// none), "attrExit", "exit".
class RecordingReactor : public Kiv::IntrospectionReactor {
 public:
  std::vector<std::string> log;
  // When set, handleType raises for the type of this short name.
  std::string failOnType;

  void handleNameSpace(Kiv::String8 const& name) override {
    log.push_back("namespace " + name.str());
    IntrospectionReactor::handleNameSpace(name);
  }
  void handleType(Kiv::KivType* type, Kiv::KivType const* base) override {
    if (type->name().str() == failOnType) throw Kiv::RangeException("reactor refuses " + failOnType);
    log.push_back("type " + type->name().str() + " base " + (base ? base->fullName().str() : "-"));
    IntrospectionReactor::handleType(type, base);
  }
  void handleScopeExit() override {
    log.push_back("exit");
    IntrospectionReactor::handleScopeExit();
  }
  void handleAttr(Kiv::Ptr<Kiv::KivAttr> const& a) override {
    log.push_back(describe(*a));
    IntrospectionReactor::handleAttr(a);
  }
  void handleAttrContextExit() override {
    log.push_back("attrExit");
    IntrospectionReactor::handleAttrContextExit();
  }

  static std::string describe(Kiv::KivAttr const& a) {
    auto name = [](Kiv::KivType const* t) { return t ? t->fullName().str() : std::string("-"); };
    return Kiv::format("attr %s %d %s 0x%08x/0x%08x %u ", a.owner()->name().charPtr(), static_cast<int>(a.id()),
                       a.name().charPtr(), a.flags().low(), a.flags().high(), a.introspectionFlags().value())
               .str() +
           name(a.type()) + " " + name(a.indexType()) + " " + name(a.keyType());
  }
};

inline void* load() {
  void* lib = dlopen(NTP_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  if (!lib) ADD_FAILURE() << dlerror();
  return lib;
}

// A handle of the library, e.g. handle(lib, "Config", "serverAttr_").
inline Kiv::Ptr<Kiv::KivAttr const>* handle(void* lib, std::string const& type, std::string const& name) {
  std::string symbol = "_ZN3Ntp" + std::to_string(type.size()) + type + std::to_string(name.size()) + name + "E";
  auto* h = static_cast<Kiv::Ptr<Kiv::KivAttr const>*>(dlsym(lib, symbol.c_str()));
  if (!h) ADD_FAILURE() << "no symbol " << symbol;
  return h;
}

inline char const* const kModelTypes[] = {"Ntp::Version",      "Ntp::VrfAndHost", "Ntp::VrfAndIntf",
                                          "Ntp::Server",       "Ntp::KeyType",    "Ntp::SymmetricKey",
                                          "Ntp::Config",       "Ntp::Status"};

inline char const* const kConfigHandles[] = {
    "isNondestructingAttr_", "kivNboAttrLogSaForMsgChannelAttr_", "kivHasAttrLogInterfaceAttr_",
    "serverAttr_",           "symmetricKeyAttr_",                 "trustedKeysAttr_",
    "doAuthenticationAttr_", "defaultSourceIntfAttr_",            "serverModeEnabledDefaultAttr_",
    "serverModeDisabledIntfAttr_", "serverModeEnabledIntfAttr_"};
inline char const* const kStatusHandles[] = {"isNondestructingAttr_", "kivNboAttrLogSaForMsgChannelAttr_",
                                             "kivHasAttrLogInterfaceAttr_", "restartsOnIntfChangesEnabledAttr_"};

// Checks the state of a library that is loaded but not registered: every
// descriptor filed, with nothing a registration gives (attributes,
// arguments, value attribute, size, type flags), the two entity types still
// derived from the framework's, every handle empty; and the reactor's
// scopes all closed.
inline void expectUnregistered(void* lib) {
  for (char const* name : kModelTypes) {
    SCOPED_TRACE(name);
    Kiv::KivType const* t = Kiv::KivType::typeNode(name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fullName().str(), name);
    EXPECT_EQ(t->attributes(), 0u);
    EXPECT_EQ(t->typeAttr()->constraints(), 0u);
    EXPECT_TRUE(t->constructorArgNames().empty());
    EXPECT_TRUE(t->constructorArgTypes().empty());
    EXPECT_FALSE(t->valAttr());
    EXPECT_EQ(t->size(), 0u);
    EXPECT_EQ(t->typeFlags(), Kiv::KivTypeFlags{});
  }
  auto const& derived = Kiv::KivType::typeNode("Kiv::Entity")->derivedTypes();
  ASSERT_EQ(derived.size(), 2u);
  EXPECT_EQ(derived[0].get(), Kiv::KivType::typeNode("Ntp::Config"));
  EXPECT_EQ(derived[1].get(), Kiv::KivType::typeNode("Ntp::Status"));
  for (char const* h : kConfigHandles) EXPECT_FALSE(*handle(lib, "Config", h)) << h;
  for (char const* h : kStatusHandles) EXPECT_FALSE(*handle(lib, "Status", h)) << h;
  EXPECT_EQ(Kiv::IntrospectionReactor::global()->scopeDepth(), 0u);
}

}  // namespace ModelLibrary
