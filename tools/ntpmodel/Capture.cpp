/*
 * Copies the bytes a connection receives into a file: the constructor opens it, and tap wraps the
 * present input handler so that write runs first.
 */
#include "Capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ntpmodel {

StreamCapture::StreamCapture(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
}

StreamCapture::~StreamCapture() {
  if (fd_ >= 0) ::close(fd_);
}

void StreamCapture::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 sets no errno, so EIO stands in for the reason.
    if (n <= 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void StreamCapture::tap(Kiv::FdConnection& connection) {
  // Taken before it is replaced, since the new handler must call it; it may be empty.
  Kiv::FdConnection::InputHandler next = connection.inputHandler();
  connection.inputHandlerIs([this, next](std::string_view bytes) {
    write(bytes);
    if (next) next(bytes);
  });
}

}  // namespace ntpmodel
