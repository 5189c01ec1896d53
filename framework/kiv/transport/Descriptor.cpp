/*
 * Wraps close(2) and fcntl(2) for descriptors; each set of flags is read first and written back
 * with one bit added, so bits already set survive.
 */
#include "Descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Kiv/SystemException.h"

namespace Kiv::descriptor {

void closeQuietly(int fd) noexcept { ::close(fd); }

void nonBlockingIs(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throwSystemException("fcntl O_NONBLOCK", errno);
  int fdFlags = ::fcntl(fd, F_GETFD);
  if (fdFlags < 0 || ::fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) < 0) throwSystemException("fcntl FD_CLOEXEC", errno);
}

}  // namespace Kiv::descriptor
