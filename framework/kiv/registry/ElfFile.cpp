/*
 * Reads a 64-bit little-endian ELF image held in memory and answers questions about its sections,
 * symbols and initializer pointers. The constructor does the checking and parsing in one pass over
 * the headers, then resolves names and collects symbols, and throws a range exception on malformed
 * input. Later lookups rely on the section bounds it established. The views and pointers they
 * return refer to this object's own storage.
 */
#include "Kiv/ElfFile.h"

#include <cstdio>
#include <memory>

#include "Kiv/Exception.h"

namespace Kiv {

namespace {

[[noreturn]] void bad(char const* what) { throwRangeException(String8("ELF: ") + what); }

// Whether [offset, offset + size) lies within total bytes, without overflow.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t total) noexcept {
  // The first test keeps the subtraction from wrapping. With total 100, offset 90 and size 20, it
  // compares 20 with 10 and refuses.
  return offset <= total && size <= total - offset;
}

// A section of this type takes no room in the file, so its offset and size are not checked against
// the file and it has no contents to read.
constexpr std::uint32_t kNoBits = 8;
constexpr std::uint32_t kRelativeX8664 = 8;
constexpr std::uint32_t kRelativeAarch64 = 1027;

}  // namespace

// Little-endian, assembled byte by byte, so the host's order does not matter.
std::uint64_t ElfFile::u(std::uint64_t offset, unsigned bytes) const {
  // Starts at the highest byte: for the two bytes 34 12 (hex), v becomes 0x12, then 0x1234. The
  // cast to unsigned char stops a byte of 0x80 or more from being sign-extended over the bits
  // already gathered.
  if (!within(offset, bytes, bytes_.length())) bad("read out of bounds");
  std::uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes_[offset + i]);
  return v;
}

String8 ElfFile::stringAt(Section const& table, std::uint64_t offset) const {
  // Must come before substr, which throws its own exception for a start beyond the view; a section
  // without file contents gives an empty view whatever its size says.
  if (table.type == kNoBits || offset >= table.size) bad("string offset out of bounds");
  std::string_view data = contents(table).substr(offset);
  std::size_t end = data.find('\0');
  if (end == std::string_view::npos) bad("string not terminated");
  return String8(data.substr(0, end));
}

ElfFile::ElfFile(String8 bytes) : bytes_(std::move(bytes)) {
  std::string_view b = bytes_.view();
  // 64 bytes is the full ELF64 header, so the fixed header fields below can be read. The literal
  // is split because the E would otherwise count as a hex digit of the escape.
  if (b.size() < 64 || b.substr(0, 4) != "\x7f" "ELF") bad("not an ELF file");
  if (b[4] != 2 || b[5] != 1) bad("not a 64-bit little-endian file");
  std::uint64_t shoff = u(0x28, 8);
  std::uint64_t shentsize = u(0x3a, 2);
  std::uint64_t shnum = u(0x3c, 2);
  std::uint64_t shstrndx = u(0x3e, 2);
  // A file without section headers is accepted and leaves both lists empty.
  if (shnum == 0) return;
  if (shentsize < 64) bad("section header entries too small");
  // The entry size is at least 64 here, so the division is defined, and the count is bounded by
  // the file's size before anything is reserved.
  if (shnum > b.size() / shentsize || !within(shoff, shnum * shentsize, b.size()))
    bad("section header table out of bounds");
  sections_.reserve(shnum);
  std::vector<std::uint32_t> nameOffsets;
  for (std::uint64_t i = 0; i < shnum; ++i) {
    std::uint64_t h = shoff + i * shentsize;
    Section s{String8(), static_cast<std::uint32_t>(u(h + 4, 4)), u(h + 8, 8), u(h + 16, 8), u(h + 24, 8),
              u(h + 32, 8), static_cast<std::uint32_t>(u(h + 40, 4)), u(h + 56, 8)};
    if (s.type != kNoBits && !within(s.offset, s.size, b.size())) bad("section out of bounds");
    nameOffsets.push_back(static_cast<std::uint32_t>(u(h, 4)));
    sections_.push_back(s);
  }
  // Names wait for a second pass because the name table may be any section, including one that
  // comes after those it names.
  if (shstrndx >= shnum) bad("section name table index out of range");
  for (std::size_t i = 0; i < sections_.size(); ++i)
    sections_[i].name = stringAt(sections_[shstrndx], nameOffsets[i]);

  // Symbols of kSymTab sections go in before those of kDynSym, so symbolAt prefers the former when
  // both have a name at an address.
  for (std::uint32_t type : {kSymTab, kDynSym}) {
    for (Section const& s : sections_) {
      if (s.type != type) continue;
      // The minimum covers the fields read below and also keeps the loop's step from being zero.
      if (s.entrySize < 24) bad("symbol entries too small");
      if (s.link >= sections_.size()) bad("symbol string table index out of range");
      Section const& strings = sections_[s.link];
      for (std::uint64_t off = s.offset; off + s.entrySize <= s.offset + s.size; off += s.entrySize) {
        std::uint64_t nameOffset = u(off, 4);
        symbols_.push_back({nameOffset ? stringAt(strings, nameOffset) : String8(), u(off + 8, 8), u(off + 16, 8)});
      }
    }
  }
}

ElfFile ElfFile::fromFile(String8 const& path) {
  // Closes the file on every way out, exceptions included; a null handle is not passed to fclose.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.charPtr(), "rb"), std::fclose);
  auto cannot = [&] { throwRangeException(String8("ELF: cannot read ") + path.view()); };
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) cannot();
  long size = std::ftell(f.get());
  // The sign is tested before the cast, which would turn a failed ftell's -1 into a huge size.
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes || std::fseek(f.get(), 0, SEEK_SET) != 0) cannot();
  std::string data(static_cast<std::size_t>(size), '\0');
  if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) cannot();
  return ElfFile(String8(data));
}

ElfFile::Section const* ElfFile::section(std::string_view name) const noexcept {
  for (Section const& s : sections_)
    if (s.name.view() == name) return &s;
  return nullptr;
}

// Needs no bounds check of its own, because the constructor verified every section that has file
// contents. The section must come from this object.
std::string_view ElfFile::contents(Section const& s) const noexcept {
  if (s.type == kNoBits) return {};
  return bytes_.view().substr(s.offset, s.size);
}

ElfFile::Symbol const* ElfFile::symbolAt(std::uint64_t address) const noexcept {
  for (Symbol const& s : symbols_)
    if (s.value == address && !s.name.empty()) return &s;
  return nullptr;
}

// Yields one target for each whole 8-byte slot, in section order. The stored value stands unless a
// relative relocation applies to the slot's address, in which case its addend replaces it. For a
// section at address 0x3000, slot 1 is at 0x3008; a relocation there with addend 0x1200 gives
// 0x1200. If several match, the last one wins.
std::vector<std::uint64_t> ElfFile::initArray() const {
  std::vector<std::uint64_t> targets;
  for (Section const& init : sections_) {
    if (init.type != kInitArray) continue;
    for (std::uint64_t i = 0; i + 8 <= init.size; i += 8) {
      std::uint64_t value = u(init.offset + i, 8);
      std::uint64_t at = init.address + i;
      for (Section const& rela : sections_) {
        if (rela.type != kRela) continue;
        if (rela.entrySize < 24) bad("relocation entries too small");
        for (std::uint64_t off = rela.offset; off + rela.entrySize <= rela.offset + rela.size; off += rela.entrySize) {
          std::uint32_t type = static_cast<std::uint32_t>(u(off + 8, 4));
          if (u(off, 8) == at && (type == kRelativeX8664 || type == kRelativeAarch64)) value = u(off + 16, 8);
        }
      }
      targets.push_back(value);
    }
  }
  return targets;
}

// Each name needs its own terminator: "a\0b\0" gives a and b, while a missing final NUL or two in
// a row throws. Empty input gives no names.
std::vector<String8> nulTerminatedNames(std::string_view bytes) {
  std::vector<String8> names;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    if (end == std::string_view::npos) throwRangeException("names not NUL-terminated");
    if (end == 0) throwRangeException("empty name");
    names.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return names;
}

}  // namespace Kiv
