// serve's log: one line per event on standard error, with the tool's prefix
// ("ntpmodel serve: peer 3 (pid 4242) accepted"), so that an operator sees
// who came and went and why, and a script can wait for readiness.
//
// Events (readiness, peers accepted and closed) and warnings (a peer
// refused or dropped for a fault, a value that could not be sent) are one
// line each and are silenced by -q; under --format=json an event is
// {"event": TEXT} and a warning {"error": TEXT}, as errors are (Output.h). Failures that come in bursts, such as "accept
// failed: Too many open files" (retried every 100 ms while descriptors run
// out) or a greeting that fails for each of thousands of reconnects, go
// through recurring(): the first at once, then at most one line a second
// per text, "TEXT (N more times)", with the count of those held back; -q
// silences a peer's, not the server's own trouble. Every line is written
// through at once (Pipe.h), so a closed standard error ends serve as a
// closed output ends any command.
//
// Bounds: at most kMaxRecurring texts are counted at once; a text beyond
// them is printed as it comes.
//
// Ownership: a plain object of the command's run; it refers to the command
// descriptor, which is static.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "Command.h"

namespace ntpmodel {

class ServeLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxRecurring = 32;
  static constexpr Clock::duration kRepeatInterval = std::chrono::seconds(1);

  ServeLog(Command const* command, bool quiet) : command_(command), quiet_(quiet) {}
  ~ServeLog() { flush(); }
  ServeLog(ServeLog const&) = delete;
  ServeLog& operator=(ServeLog const&) = delete;

  bool quiet() const noexcept { return quiet_; }
  // An event, a warning; nothing with quiet.
  void event(std::string_view text);
  void warning(std::string_view text);
  // A failure that may recur: the server's own (accept failed), printed
  // also with quiet, or a peer's (a greeting that failed: the peer left at
  // once, or does not read), which quiet silences.
  enum class Whose { server, peer };
  void recurring(std::string_view text, Whose whose, Clock::time_point now = Clock::now());
  // Prints the counts held back for a second or more; the command calls it
  // on every round of its loop.
  void tick(Clock::time_point now = Clock::now());
  // Prints every count still held back.
  void flush();

 private:
  struct Recurring {
    Clock::time_point printed;
    std::uint64_t heldBack = 0;
  };
  void write(std::string const& line);
  void writeCount(std::string const& text, Recurring& r, Clock::time_point now);

  Command const* command_;
  bool quiet_;
  std::map<std::string, Recurring> recurring_;
};

}  // namespace ntpmodel
