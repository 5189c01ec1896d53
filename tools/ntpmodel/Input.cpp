#include "Input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ntpmodel {

std::string inputName(std::string const& path) { return path == "-" ? "<stdin>" : path; }

std::string readInput(std::string const& path, std::uint64_t limit) {
  bool stdinput = path == "-";
  int fd = stdinput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto cannot = [&](int error) {
    if (!stdinput && fd >= 0) ::close(fd);
    return std::runtime_error("cannot read " + inputName(path) + ": " + std::strerror(error));
  };
  if (fd < 0) throw cannot(errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw cannot(errno);
    if (n == 0) break;
    if (data.size() + static_cast<std::uint64_t>(n) > limit) {
      if (!stdinput) ::close(fd);
      throw std::runtime_error(inputName(path) + ": larger than " + std::to_string(limit) + " bytes");
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (!stdinput) ::close(fd);
  return data;
}

}  // namespace ntpmodel
