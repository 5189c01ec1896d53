// ntpmodel types: the .kiv.type names of a library file, read without
// loading it, and the errors of a file that is missing, not ELF, truncated
// or carries a broken section.
#include <gtest/gtest.h>

#include "Kiv/ElfFile.h"
#include "Tool.h"

namespace {

std::string const kModelTypes =
    "Ntp::Version\nNtp::VrfAndHost\nNtp::VrfAndIntf\nNtp::Server\nNtp::KeyType\nNtp::SymmetricKey\nNtp::Config\n"
    "Ntp::Status\n";

TEST(Types, ModelLibrary) {
  tool::Result r = tool::run({"types", NTP_LIBRARY});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kModelTypes);
  EXPECT_EQ(r.err, "");

  r = tool::run({"types", "--format=json", NTP_LIBRARY});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("{\"library\":\"") + NTP_LIBRARY +
                       "\",\"types\":[\"Ntp::Version\",\"Ntp::VrfAndHost\",\"Ntp::VrfAndIntf\",\"Ntp::Server\","
                       "\"Ntp::KeyType\",\"Ntp::SymmetricKey\",\"Ntp::Config\",\"Ntp::Status\"]}\n");

  // From standard input.
  r = tool::run({"types", "-"}, tool::slurp(NTP_LIBRARY));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kModelTypes);
}

TEST(Types, BadFiles) {
  tool::Scratch scratch;
  std::string const lib = tool::slurp(NTP_LIBRARY);
  ASSERT_GT(lib.size(), 4096u);
  // The library with the .kiv.type section's last NUL replaced, and with a
  // NUL in the middle of the names doubled (the section keeps its size).
  Kiv::ElfFile elf{Kiv::String8(lib)};
  Kiv::ElfFile::Section const* section = elf.section(".kiv.type");
  ASSERT_NE(section, nullptr);
  std::string unterminated = lib, empty = lib;
  unterminated[section->offset + section->size - 1] = 'x';
  empty[section->offset + 12] = '\0';
  empty[section->offset + 13] = '\0';
  std::string headerOnly = lib.substr(0, 64);
  std::string bigEndian = lib;
  bigEndian[5] = 2;

  struct Case {
    std::string file;
    std::string err;
  };
  std::string const missing = scratch.path("missing.so");
  Case const cases[] = {
      {missing, "ntpmodel types: cannot read " + missing + ": No such file or directory\n"},
      {scratch.path(""), "ntpmodel types: cannot read " + scratch.path("") + ": Is a directory\n"},
      {scratch.file("empty.so", ""), "ntpmodel types: " + scratch.path("empty.so") + ": ELF: not an ELF file\n"},
      {scratch.file("text.so", "not a library\n"), "ntpmodel types: " + scratch.path("text.so") + ": ELF: not an ELF file\n"},
      {scratch.file("cut10.so", lib.substr(0, 10)), "ntpmodel types: " + scratch.path("cut10.so") + ": ELF: not an ELF file\n"},
      // The header is whole but the section header table it points at is
      // cut off.
      {scratch.file("cut64.so", headerOnly),
       "ntpmodel types: " + scratch.path("cut64.so") + ": ELF: section header table out of bounds\n"},
      {scratch.file("cut.so", lib.substr(0, lib.size() - 100)),
       "ntpmodel types: " + scratch.path("cut.so") + ": ELF: section header table out of bounds\n"},
      {scratch.file("be.so", bigEndian),
       "ntpmodel types: " + scratch.path("be.so") + ": ELF: not a 64-bit little-endian file\n"},
      {scratch.file("unterminated.so", unterminated),
       "ntpmodel types: " + scratch.path("unterminated.so") + ": names not NUL-terminated\n"},
      {scratch.file("emptyname.so", empty), "ntpmodel types: " + scratch.path("emptyname.so") + ": empty name\n"},
      // An ELF file without the section: the framework library.
      {KIV_LIBRARY, std::string("ntpmodel types: ") + KIV_LIBRARY + ": no .kiv.type section (not a model library)\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.file);
    tool::Result r = tool::run({"types", c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  tool::Result r = tool::run({"types", "-"}, "junk");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ntpmodel types: <stdin>: ELF: not an ELF file\n");
}

}  // namespace
