// The connecting side's reader of the Unix-socket greeting
// (docs/unix-socket.md), fed arbitrary bytes through a socketpair in reads
// of arbitrary size. The first input byte picks the read size; the rest is
// what the "server" sends before it closes.
//
// Property: when the bytes open with a well-formed "accepted" greeting, the
// program's input handler gets exactly the bytes after it and the
// connection closes only at the end, with "peer closed the connection";
// otherwise the handler gets nothing and the connection closes with a
// reason. Crashes, leaks and hangs are caught by libFuzzer and the
// sanitizers.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Kiv/EventLoop.h"
#include "Kiv/UnixSocket.h"

namespace {

// What follows an accepted greeting, or nothing when the bytes do not open
// with one.
bool acceptedRest(std::string_view bytes, std::string_view& rest) {
  if (bytes.size() < 8 || bytes.substr(0, 4) != "KIVS" || bytes[4] != 1 || bytes[5] != 0) return false;
  std::size_t reason = (std::size_t{static_cast<unsigned char>(bytes[6])} << 8) | static_cast<unsigned char>(bytes[7]);
  if (reason > 1024 || bytes.size() < 8 + reason) return false;
  rest = bytes.substr(8 + reason);
  return true;
}

[[noreturn]] void violated(char const* what, std::string const& detail) {
  std::fprintf(stderr, "fuzz property violated: %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size < 1 || size > 16 * 1024) return 0;  // all of it fits in the socket's buffer at once
  std::size_t chunk = 1 + data[0] % 64;
  std::string_view sent(reinterpret_cast<char const*>(data + 1), size - 1);

  Kiv::EventLoop loop;
  std::array<int, 2> fds = Kiv::unixSocketPair();
  Kiv::Ptr<Kiv::FdConnection> client = Kiv::unixSocketClientConnection(loop, fds[0]);
  client->readChunkIs(chunk);
  std::string input, reason;
  bool closed = false;
  client->inputHandlerIs([&](std::string_view b) { input.append(b); });
  client->closeHandlerIs([&](Kiv::String8 const& r) {
    closed = true;
    reason = r.str();
  });
  if (!sent.empty() && ::send(fds[1], sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
    std::abort();
  }
  ::close(fds[1]);
  if (!loop.runUntil([&] { return closed; }, std::chrono::seconds(10))) violated("never closed", reason);

  std::string_view rest;
  if (acceptedRest(sent, rest)) {
    if (input != rest) violated("input after an accepted greeting", input);
    if (reason != "peer closed the connection") violated("close after an accepted greeting", reason);
  } else {
    if (!input.empty()) violated("input without an accepted greeting", input);
    if (reason.empty()) violated("a close without a reason", reason);
  }
  return 0;
}
