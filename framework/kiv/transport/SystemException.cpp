/*
 * Builds the text for a failed system call from what was being done and the errno value, and
 * throws it with that value.
 */
#include "Kiv/SystemException.h"

#include <system_error>

namespace Kiv {

SystemException::~SystemException() = default;

String8 systemErrorText(std::string_view doing, int error) {
  String8 text(doing);
  text += ": ";
  text += std::string_view(std::system_category().message(error));
  return text;
}

void throwSystemException(std::string_view doing, int error) { throw SystemException(systemErrorText(doing, error), error); }

}  // namespace Kiv
