// The built model library as a file: its .kiv.type section, compared with
// the worked example of docs/kiv-type-section.md, and its static
// constructors, read with the bounds-checked ELF reader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Kiv/ElfFile.h"
#include "model/entities/Config.h"

namespace {

// The path of the loaded libNtp, from one of its functions.
std::string libraryPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Ntp::configFactory), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

// The bytes of the hexadecimal dump under "## Worked example" in the doc.
std::string documentedSection() {
  std::filesystem::path doc = std::filesystem::path(__FILE__).parent_path() / "../../../docs/kiv-type-section.md";
  std::ifstream in(doc);
  std::string line, bytes;
  bool inExample = false, inDump = false;
  while (std::getline(in, line)) {
    if (line.rfind("## Worked example", 0) == 0) inExample = true;
    if (!inExample || line.rfind("```", 0) == 0) {
      if (inExample && line.rfind("```", 0) == 0 && (inDump = !inDump) == false) break;
      continue;
    }
    if (!inDump) continue;
    std::istringstream hex(line.substr(line.find(':') + 1, 16 * 3));
    std::string byte;
    while (hex >> byte) bytes.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
  }
  return bytes;
}

TEST(LibraryFile, KivTypeSectionIsTheDocumentedExample) {
  Kiv::ElfFile elf = Kiv::ElfFile::fromFile(libraryPath());
  Kiv::ElfFile::Section const* s = elf.section(".kiv.type");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 112u);
  EXPECT_EQ(s->type, 1u);            // PROGBITS
  EXPECT_EQ(s->flags & 3u, 3u);      // writable and allocated
  std::string documented = documentedSection();
  ASSERT_EQ(documented.size(), 112u);
  EXPECT_EQ(std::string(elf.contents(*s)), documented);
  std::vector<Kiv::String8> names = Kiv::nulTerminatedNames(elf.contents(*s));
  std::vector<Kiv::String8> expected{"Ntp::Version", "Ntp::VrfAndHost",   "Ntp::VrfAndIntf", "Ntp::Server",
                                     "Ntp::KeyType", "Ntp::SymmetricKey", "Ntp::Config",     "Ntp::Status"};
  EXPECT_EQ(names, expected);
}

// Constructors that the toolchain adds (the runtime's frame_dummy, the
// sanitizers' and coverage's module constructors; GCC names its sanitizer
// constructors after their priority, 99) are not the library's own.
bool addedByToolchain(std::string const& name) {
  return name == "frame_dummy" || name.find("asan") != std::string::npos ||
         name.find("sancov") != std::string::npos || name.find("ubsan") != std::string::npos ||
         name.find("_sub_I_00099_") != std::string::npos;
}

TEST(LibraryFile, OneStaticConstructorOfItsOwn) {
  Kiv::ElfFile elf = Kiv::ElfFile::fromFile(libraryPath());
  std::vector<std::string> own;
  for (std::uint64_t address : elf.initArray()) {
    Kiv::ElfFile::Symbol const* s = elf.symbolAt(address);
    ASSERT_NE(s, nullptr) << std::hex << address;
    if (!addedByToolchain(s->name.str())) own.push_back(s->name.str());
  }
  ASSERT_EQ(own.size(), 1u) << ::testing::PrintToString(own);
  EXPECT_NE(own[0].find("Registration"), std::string::npos) << own[0];
}

}  // namespace
