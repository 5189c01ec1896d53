// ntpmodel-docs man|bash-completion FILE: writes a document generated from
// ntpmodel's help texts (Docs.h) to FILE, at build time.
#include <fstream>
#include <iostream>
#include <string_view>

#include "../Docs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ntpmodel-docs man|bash-completion FILE\n";
    return 2;
  }
  std::string_view what = argv[1];
  if (what != "man" && what != "bash-completion") {
    std::cerr << "ntpmodel-docs: unknown document '" << what << "'\n";
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << (what == "man" ? ntpmodel::manPage() : ntpmodel::bashCompletion());
  out.close();
  if (!out) {
    std::cerr << "ntpmodel-docs: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
