#include "Kiv/FdConnection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "Descriptor.h"
#include "Kiv/Format.h"
#include "Kiv/Ptr.h"
#include "Kiv/SystemException.h"

namespace Kiv {

FdConnection::FdConnection(EventLoop& loop, int fd, ConnectionSide side) : loop_(&loop), fd_(-1), side_(side) {
  descriptor::Owned owned(fd);
  if (fd < 0) throwRangeException(format("FdConnection descriptor %d not allowed", fd));
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) < 0 && errno != ENOTSOCK) {
    throwSystemException("getsockopt SO_TYPE", errno);
  }
  if (type != SOCK_STREAM) throwRangeException(format("FdConnection descriptor %d is not a stream socket", fd));
  descriptor::nonBlockingIs(fd);
  watch_ = loop.watchIs(fd, EventLoop::kReadable, [this](unsigned events) { handleEvents(events); });
  watchedEvents_ = EventLoop::kReadable;
  fd_ = owned.release();
}

FdConnection::~FdConnection() { close(); }

void FdConnection::outputLimitIs(std::size_t limit) {
  if (limit < 1) throwRangeException("FdConnection::outputLimit < 1 not allowed");
  outputLimit_ = limit;
}

std::size_t FdConnection::outputRoom() const noexcept {
  std::size_t size = outputSize();
  return isOpen() && size < outputLimit_ ? outputLimit_ - size : 0;
}

bool FdConnection::write(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > outputRoom()) return false;
  return writeSome(bytes) == bytes.size();
}

std::size_t FdConnection::writeSome(std::string_view bytes) {
  std::size_t n = std::min(bytes.size(), outputRoom());
  if (n == 0) return 0;
  bool wasEmpty = outputSize() == 0;
  output_.append(bytes.data(), n);
  if (wasEmpty) eventsUpdate();
  return n;
}

void FdConnection::readChunkIs(std::size_t bytes) {
  if (bytes < 1) throwRangeException("FdConnection::readChunk < 1 not allowed");
  if (bytes > kMaxReadChunk) throwRangeException(format("FdConnection::readChunk > %zu not allowed", kMaxReadChunk));
  readChunk_ = bytes;  // the buffer follows at the next read: a consumer may be reading the current one
}

void FdConnection::inputPausedIs(bool paused) {
  inputPaused_ = paused;
  eventsUpdate();
}

void FdConnection::close() noexcept {
  if (isOpen()) releaseResources();
}

void FdConnection::handleInput(std::string_view bytes) {
  if (!inputHandler_) return;
  InputHandler handler = inputHandler_;  // the handler may replace itself
  handler(bytes);
}

void FdConnection::handleInputEnd() {}

void FdConnection::handleEvents(unsigned events) {
  Ptr<FdConnection> self(this);  // a handler may drop the program's last reference
  if (!isOpen()) return;
  if ((events & EventLoop::kError) && !(events & EventLoop::kReadable)) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
    fail(error ? systemErrorText("socket error", error) : String8("socket error"));
    return;
  }
  if ((events & (EventLoop::kReadable | EventLoop::kHangup)) && !inputPaused_ && !inputEnded_) {
    readOnce();
    if (!isOpen()) return;
  }
  // Input has ended and the peer has closed its end as well.
  if ((events & EventLoop::kHangup) && inputEnded_) return fail("peer closed the connection");
  if ((events & (EventLoop::kWritable | EventLoop::kHangup)) && outputSize() > 0) flushOutput();
}

bool FdConnection::readOnce() {
  if (readBufferSize_ != readChunk_) {
    readBuffer_.reset(new char[readChunk_]);
    readBufferSize_ = readChunk_;
  }
  ssize_t n;
  do {
    n = ::recv(fd_, readBuffer_.get(), readBufferSize_, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    // The peer's sending side is shut; ours may still have things to send.
    inputEnded_ = true;
    eventsUpdate();
    try {
      handleInputEnd();
    } catch (std::exception const& e) {
      fail(e.what());
    }
    return false;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail(systemErrorText("read failed", errno));
    return false;
  }
  // The consumer reads from readBuffer_, so it is released only when the
  // connection is destroyed, not when a handler closes it.
  try {
    handleInput(std::string_view(readBuffer_.get(), static_cast<std::size_t>(n)));
  } catch (std::exception const& e) {
    fail(e.what());
  } catch (...) {
    fail("input handler failed");
  }
  return true;
}

void FdConnection::flushOutput() {
  while (outputHead_ < output_.size()) {
    ssize_t n = ::send(fd_, output_.data() + outputHead_, output_.size() - outputHead_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      outputHead_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      String8 reason = systemErrorText("write failed", n < 0 ? errno : EIO);
      // The peer is gone, but what it sent before it went (a last message,
      // the reason it left) is still waiting here: the consumer gets it first.
      while (!inputPaused_ && isOpen() && readOnce()) {
      }
      return fail(inputEnded_ ? String8("peer closed the connection") : reason);
    }
  }
  if (outputHead_ < output_.size()) {
    if (outputHead_ >= output_.size() / 2) {  // amortized: each byte moves at most once
      output_.erase(0, outputHead_);
      outputHead_ = 0;
    }
    return;
  }
  output_.clear();
  outputHead_ = 0;
  eventsUpdate();
  if (!drainHandler_) return;
  DrainHandler handler = drainHandler_;  // the handler may replace itself
  try {
    handler();
  } catch (std::exception const& e) {
    fail(e.what());
  } catch (...) {
    fail("drain handler failed");
  }
}

void FdConnection::eventsUpdate() {
  if (!isOpen()) return;
  // Once input has ended, the hangup (the peer's close) is still watched for.
  unsigned events = (inputEnded_ ? EventLoop::kHangup : inputPaused_ ? 0u : EventLoop::kReadable) |
                    (outputSize() > 0 ? EventLoop::kWritable : 0u);
  if (events == watchedEvents_) return;
  loop_->watchEventsIs(watch_, events);
  watchedEvents_ = events;
}

void FdConnection::fail(String8 const& reason) {
  if (!isOpen()) return;
  closeReason_ = reason;
  CloseHandler handler = std::move(closeHandler_);
  releaseResources();
  if (handler) handler(closeReason_);
}

void FdConnection::releaseResources() noexcept {
  loop_->watchDel(watch_);
  loop_ = nullptr;
  descriptor::closeQuietly(fd_);
  fd_ = -1;
  std::string().swap(output_);
  outputHead_ = 0;
  inputHandler_ = nullptr;
  drainHandler_ = nullptr;
  closeHandler_ = nullptr;
}

}  // namespace Kiv
