// Writing what a command streams (watch's changes, dump's lines, serve's log)
// to a descriptor, written through at once so that the reader at the other
// end of a pipe sees each line as it happens, and the end of that reader
// noticed.
//
// A closed output ends the command quietly, as it ends `yes | head -1`. The
// process ignores SIGPIPE, so that a peer of a socket that goes away cannot
// end it; a write to a pipe whose reader has gone therefore fails with
// EPIPE, which writeAll records, and a command that waits rather than
// writes learns it from its poll loop (watchOutput: such a pipe polls as an
// error before anything is written to it). The command then stops as on a
// stop signal, writes nothing more, and cleans up (serve removes its socket
// file); main ends the process with SIGPIPE (endIfOutputClosed), so that a
// shell sees what it sees of any program whose reader went away: status
// 141, no message.
//
// Process-wide state: one flag, set from the loop's thread.
#pragma once

#include <string_view>

#include "Kiv/EventLoop.h"

namespace ntpmodel {

// Writes all of bytes to fd, retrying after EINTR and waiting while a
// non-blocking descriptor is full. False, and outputClosed() from then on,
// when the reader has gone (EPIPE), and then also for every later write:
// nothing more is written anywhere. Raises std::runtime_error "cannot write
// the output: REASON" for any other failure.
bool writeAll(int fd, std::string_view bytes);

bool outputClosed() noexcept;
// Records that an output of the command has no reader any more.
void outputClosedIs() noexcept;

// Watches fd on loop, which must outlive the watch, for the reader of the
// output going away (a pipe's reader closed: poll reports an error or a
// hangup); records it as writeAll would. Returns the watch, for watchDel.
Kiv::EventLoop::WatchId watchOutput(Kiv::EventLoop& loop, int fd);

// Ends the process with SIGPIPE when an output was closed; returns
// otherwise.
void endIfOutputClosed();

}  // namespace ntpmodel
