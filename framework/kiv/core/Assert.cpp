#include "Kiv/Assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace Kiv {

namespace {

// "…/Kiv/HashMap.h" -> "Kiv/HashMap": the header's path from the source root,
// without its extension, which is how the framework names where an invariant
// broke.
std::string_view headerName(char const* file) {
  std::string_view f(file);
  for (std::string_view root : {"Kiv/", "framework/", "model/"}) {
    std::size_t at = f.rfind(root);
    if (at != std::string_view::npos && (at == 0 || f[at - 1] == '/')) {
      f.remove_prefix(at);
      break;
    }
  }
  std::size_t dot = f.rfind('.');
  if (dot != std::string_view::npos && f.find('/', dot) == std::string_view::npos) f = f.substr(0, dot);
  return f;
}

}  // namespace

void assertionFailed(char const* file, int line, char const* condition) noexcept {
  std::string_view name = headerName(file);
  std::fprintf(stderr, "%.*s:%d: assertion \"%s\" failed\n", static_cast<int>(name.size()), name.data(), line,
               condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Kiv
