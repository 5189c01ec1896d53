// ntpmodel dump [FILE|-]: decodes a captured attribute-log stream and prints
// every message in readable form, then statistics (Dump.h). Exit status 1
// when any message was bad or the stream was cut, after printing all that
// could be decoded.

#include "Command.h"
#include "Dump.h"
#include "Input.h"
#include "Options.h"
#include "Output.h"
#include "Pipe.h"

namespace ntpmodel {

namespace {

// The capture is decoded as it is read and printed as it is decoded
// (StreamDumper), so that it may be of any size; a closed output stops
// both (Pipe.h).
int run(Invocation const& inv) {
  std::string const path = inv.operands.empty() ? "-" : inv.operands[0];
  StreamDumper dumper(inv.showSecrets, inv.format == Format::json,
                      [](std::string_view text) { return writeAll(1, text); });
  readPieces(path, [&](std::string_view piece) { return dumper.feed(piece); });
  if (outputClosed()) return 0;
  std::uint64_t bad = dumper.finish();
  if (outputClosed() || bad == 0) return 0;
  printError(inv.command, inputName(path) + ": " + std::to_string(bad) + (bad == 1 ? " fault" : " faults") +
                              " in the stream");
  return 1;
}

}  // namespace

Command const dumpCommand = {
    "dump", "[FILE|-]", nullptr, 0, 1, kFormatOption | kShowSecretsOption, 0,
    "decode a captured attribute-log stream",
    "Reads FILE (standard input when absent or \"-\"), the bytes that one side\n"
    "of a replication connection writes, and prints every message: its offset,\n"
    "header fields, the attribute by name (for an entity the stream announced)\n"
    "and what it carries (values in their text form, markers, string pieces),\n"
    "then statistics. A bad message is reported at its offset as BAD and\n"
    "skipped; a stream cut inside a message ends with CUT. The exit status is\n"
    "1 when there was any.\n"
    "\n"
    "With --format=json each message is one JSON object a line (its offset,\n"
    "status ok, bad or cut, header fields, content or error, and the key and\n"
    "value it carries as JSON), then one {\"statistics\": {...}}.\n",
    run};

}  // namespace ntpmodel
