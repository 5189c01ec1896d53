/*
 * Reads a file or standard input through one loop of raw reads: readPieces hands each chunk to a
 * callback, and readInput is such a callback that gathers the chunks under a size limit.
 */
#include "Input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ntpmodel {

std::string inputName(std::string const& path) { return path == "-" ? "<stdin>" : path; }

void readPieces(std::string const& path, std::function<bool(std::string_view piece)> const& take) {
  bool stdinput = path == "-";
  int fd = stdinput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + inputName(path) + ": " + std::strerror(errno));
  // Closes the descriptor on every exit, including an exception thrown by take, but leaves
  // standard input open.
  struct Closer {
    int fd;
    bool owned;
    ~Closer() {
      if (owned) ::close(fd);
    }
  } closer{fd, !stdinput};
  // Each piece points into this buffer and is overwritten by the next read, so take must copy what
  // it keeps.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + inputName(path) + ": " + std::strerror(errno));
    if (n == 0 || !take(std::string_view(buf, static_cast<std::size_t>(n)))) return;
  }
}

std::string readInput(std::string const& path, std::uint64_t limit) {
  std::string data;
  readPieces(path, [&](std::string_view piece) {
    if (data.size() + piece.size() > limit)
      throw std::runtime_error(inputName(path) + ": larger than " + std::to_string(limit) + " bytes");
    data += piece;
    return true;
  });
  return data;
}

}  // namespace ntpmodel
