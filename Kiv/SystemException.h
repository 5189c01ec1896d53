// Kiv::SystemException: a failed call of the operating system.
//
// The text is what was being done followed by the system's description of
// the error number ("connect /run/ntp.sock: No such file or directory"); the
// number itself is kept, so that a program can tell, for example, a server
// that is not there yet (ENOENT, ECONNREFUSED) from other failures and try
// again later. Raised by Kiv::throwSystemException.
#pragma once

#include "Kiv/Exception.h"

namespace Kiv {

class KIV_EXPORT SystemException : public Exception {
 public:
  SystemException(String8 text, int error) : Exception(std::move(text)), error_(error) {}
  ~SystemException() override;

  // The errno value of the failed call.
  int error() const noexcept { return error_; }

 private:
  int error_;
};

// "<doing>: <description of error>".
KIV_EXPORT String8 systemErrorText(std::string_view doing, int error);
[[noreturn]] KIV_EXPORT void throwSystemException(std::string_view doing, int error);

}  // namespace Kiv
