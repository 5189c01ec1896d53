/*
 * Writes output and keeps one flag that says its reader has gone. A write failing with EPIPE, the
 * loop's watch or outputClosedIs sets the flag, and nothing here clears it. endIfOutputClosed,
 * called last, turns it into the process's end by signal.
 */
#include "Pipe.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace ntpmodel {

namespace {
bool closedFlag = false;
}  // namespace

bool outputClosed() noexcept { return closedFlag; }
void outputClosedIs() noexcept { closedFlag = true; }

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty() && !closedFlag) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      // A write may take only part of the bytes; the rest goes round again.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (errno == EPIPE) {
      closedFlag = true;
      break;
    }
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  }
  return !closedFlag;
}

Kiv::EventLoop::WatchId watchOutput(Kiv::EventLoop& loop, int fd) {
  return loop.watchIs(fd, Kiv::EventLoop::kHangup, [](unsigned events) {
    if (events & (Kiv::EventLoop::kHangup | Kiv::EventLoop::kError)) closedFlag = true;
  });
}

void endIfOutputClosed() {
  if (!closedFlag) return;
  // The default action and the unblocking come before the raise: an ignored signal would be
  // dropped, a blocked one left pending.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
  std::raise(SIGPIPE);
}

}  // namespace ntpmodel
