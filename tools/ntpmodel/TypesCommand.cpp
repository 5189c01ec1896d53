// ntpmodel types LIBRARY: the type names a model library defines, read from
// its .kiv.type section with the bounds-checked ELF reader; the library is
// never loaded, so none of its code runs.
#include <iostream>
#include <stdexcept>
#include <string>

#include "Command.h"
#include "Input.h"
#include "Kiv/ElfFile.h"
#include "Kiv/Exception.h"
#include "Options.h"
#include "Output.h"

namespace ntpmodel {

namespace {

int run(Invocation const& inv) {
  std::string const& path = inv.operands[0];
  Kiv::String8 bytes(readInput(path, Kiv::ElfFile::kMaxFileBytes));
  std::vector<Kiv::String8> names;
  try {
    Kiv::ElfFile elf(bytes);
    Kiv::ElfFile::Section const* section = elf.section(".kiv.type");
    if (!section) Kiv::throwRangeException("no .kiv.type section (not a model library)");
    names = Kiv::nulTerminatedNames(elf.contents(*section));
  } catch (Kiv::Exception const& e) {
    throw std::runtime_error(inputName(path) + ": " + e.what());
  }
  if (inv.format == Format::json) {
    JsonWriter w(std::cout);
    w.beginObject().key("library").value(path).key("types").beginArray();
    for (Kiv::String8 const& n : names) w.value(n.view());
    w.endArray().endObject();
  } else {
    for (Kiv::String8 const& n : names) std::cout << n.view() << "\n";
  }
  return 0;
}

}  // namespace

Command const typesCommand = {
    "types", "LIBRARY", "LIBRARY", 1, 1, kFormatOption, 0,
    "list the types a library file defines, without loading it",
    "Reads the .kiv.type section of the ELF file LIBRARY (\"-\" for standard\n"
    "input) and prints the full type names it lists, one a line, in the\n"
    "section's order. The file is read, never loaded.\n",
    run};

}  // namespace ntpmodel
