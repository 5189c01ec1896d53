// Kiv::ElfFile: a bounds-checked reader of 64-bit little-endian ELF files,
// for tools that inspect a library without loading it (the type names in its
// .kiv.type section, its static constructors).
//
// The reader takes the whole file as bytes and never reads outside them:
// every offset, size and count from the file is checked against the bytes
// that are there before it is used, and a table larger than the file is
// refused before anything is allocated for it. A malformed file raises
// Kiv::RangeException with a text starting "ELF: " and naming what is wrong
// ("ELF: section header table out of bounds"). Only ELFCLASS64 files in
// little-endian byte order are read ("ELF: not a 64-bit little-endian file").
//
// An ElfFile owns a copy of the bytes (shared, immutable); sections and
// symbols are read when the file is made.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Kiv/Export.h"
#include "Kiv/String8.h"

namespace Kiv {

class KIV_EXPORT ElfFile {
 public:
  static constexpr std::uint32_t kSymTab = 2;
  static constexpr std::uint32_t kRela = 4;
  static constexpr std::uint32_t kDynSym = 11;
  static constexpr std::uint32_t kInitArray = 14;
  // The largest file fromFile reads.
  static constexpr std::uint64_t kMaxFileBytes = 1ull << 30;

  struct Section {
    String8 name;
    std::uint32_t type;
    std::uint64_t flags;
    std::uint64_t address;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t link;
    std::uint64_t entrySize;
  };
  struct Symbol {
    String8 name;
    std::uint64_t value;
    std::uint64_t size;
  };

  explicit ElfFile(String8 bytes);
  // Reads the file at path; raises Kiv::RangeException "ELF: cannot read
  // PATH" when it cannot, or when it is larger than kMaxFileBytes.
  static ElfFile fromFile(String8 const& path);

  std::vector<Section> const& sections() const noexcept { return sections_; }
  // The first section of the name, or null.
  Section const* section(std::string_view name) const noexcept;
  // The bytes of a section in the file (empty for one without bytes).
  std::string_view contents(Section const& s) const noexcept;
  // The symbols of .symtab, then those of .dynsym.
  std::vector<Symbol> const& symbols() const noexcept { return symbols_; }
  // The symbol whose value is address (the first found), or null.
  Symbol const* symbolAt(std::uint64_t address) const noexcept;
  // The function addresses of .init_array, in order: each entry's relative
  // relocation addend where it has one (shared objects), else its contents.
  std::vector<std::uint64_t> initArray() const;

 private:
  std::uint64_t u(std::uint64_t offset, unsigned bytes) const;
  String8 stringAt(Section const& table, std::uint64_t offset) const;

  String8 bytes_;
  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;
};

// The NUL-terminated names that fill bytes, in order (the form of the
// .kiv.type section). Raises Kiv::RangeException "names not NUL-terminated"
// when the last one has no NUL, and "empty name" for two NULs in a row.
KIV_EXPORT std::vector<String8> nulTerminatedNames(std::string_view bytes);

}  // namespace Kiv
