// A capture of the stream that a connection receives: the bytes as they
// arrive, written to a file for ntpmodel dump (watch --capture FILE).
//
// Over a Unix-domain socket the connecting side reads the server's greeting
// itself (Kiv/UnixSocket.h), so the capture is the stream alone, from its
// format message on, which is what dump reads.
//
// The file is made with mode 0600 (truncated when it is there), since the
// stream carries the keys' secrets as they are. Each block is written
// through before the connection reads it, so the file holds what arrived
// even when the process ends at once after.
//
// Ownership: a plain object of the command; it must outlive the connection
// it taps, or the tap must be gone with the connection's close.
#pragma once

#include <string>

#include "Kiv/FdConnection.h"

namespace ntpmodel {

class StreamCapture {
 public:
  // Opens path. Raises std::runtime_error "cannot write PATH: REASON".
  explicit StreamCapture(std::string path);
  ~StreamCapture();
  StreamCapture(StreamCapture const&) = delete;
  StreamCapture& operator=(StreamCapture const&) = delete;

  // Puts the capture before connection's input handler: each block is
  // written to the file, then handed on. A write that fails raises
  // std::runtime_error "cannot write PATH: REASON" from the handler, which
  // closes the connection with that text.
  void tap(Kiv::FdConnection& connection);

 private:
  void write(std::string_view bytes);

  std::string path_;
  int fd_ = -1;
};

}  // namespace ntpmodel
