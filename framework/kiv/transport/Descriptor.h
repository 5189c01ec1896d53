// Descriptor helpers shared by the connection, the socket server and the
// connecting side; internal to the framework.
#pragma once

#include <utility>

namespace Kiv::descriptor {

// close(2), whose EINTR (after which Linux has closed the descriptor anyway)
// and other errors are of no use to the caller.
void closeQuietly(int fd) noexcept;

// Sets O_NONBLOCK and FD_CLOEXEC; raises Kiv::SystemException.
void nonBlockingIs(int fd);

// Owns a descriptor until released: closes it when an error unwinds past.
class Owned {
 public:
  explicit Owned(int fd = -1) noexcept : fd_(fd) {}
  Owned(Owned&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Owned() { reset(); }

  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) closeQuietly(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

}  // namespace Kiv::descriptor
