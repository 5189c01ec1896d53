// Drives the decoder of `ntpmodel dump` with arbitrary bytes as a captured
// attribute-log stream, secrets masked and shown.
//
// Property: no crash, no leak, no exception out of the decoder, and a report
// that accounts for what it found: every message line stands at an offset
// inside the capture, in increasing order, and the lines that report a bad
// message or a cut are as many as the faults the decoder counts (so a bad
// message is never passed over in silence, nor counted without a report).
// Decoding is deterministic: the same bytes give the same report, and the
// same whatever pieces they come in (the decoder reads a capture as it
// arrives): here in pieces of 1 to 64 bytes, sizes taken from the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "model/Ntp.h"
#include "tools/ntpmodel/Dump.h"

namespace {

[[noreturn]] void fail(char const* what, std::string const& detail) {
  std::fprintf(stderr, "fuzz property violated: %s\n%s\n", what, detail.substr(0, 2000).c_str());
  std::abort();
}

void check(std::string_view stream) {
  ntpmodel::DumpResult r = ntpmodel::dumpStream(stream, false);
  std::uint64_t faults = 0;
  unsigned long long last = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = r.text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(r.text.data() + start, end - start);
    if (!line.starts_with("@")) continue;
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) fail("a message line without its offset", std::string(line));
    unsigned long long offset = std::strtoull(std::string(line.substr(1, blank - 1)).c_str(), nullptr, 10);
    if (offset >= stream.size() || offset < last) fail("a message line out of place", std::string(line));
    last = offset;
    std::string_view rest = line.substr(blank + 1);
    if (rest.starts_with("BAD: ") || rest.starts_with("CUT: ")) ++faults;
  }
  if (faults != r.bad) fail("faults reported and counted differ", r.text);
  if (r.text.find("statistics:\n") == std::string::npos) fail("no statistics", r.text);
  if (ntpmodel::dumpStream(stream, false).text != r.text) fail("two decodings differ", r.text);
  std::string pieces;
  ntpmodel::StreamDumper dumper(false, false, [&pieces](std::string_view text) {
    pieces += text;
    return true;
  });
  for (std::size_t pos = 0, i = 0; pos < stream.size(); ++i) {
    std::size_t n = 1 + static_cast<unsigned char>(stream[i % stream.size()]) % 64;
    dumper.feed(stream.substr(pos, n));
    pos += std::min(n, stream.size() - pos);
  }
  if (dumper.finish() != r.bad || pieces != r.text) fail("a decoding in pieces differs", pieces);
  (void)ntpmodel::dumpStream(stream, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // Linking the model library registers its types, which the decoder finds
  // by name.
  (void)Ntp::Config::_fwkType();
  try {
    check(std::string_view(reinterpret_cast<char const*>(data), size));
  } catch (std::exception const& e) {
    fail("the decoder raised an exception", e.what());
  } catch (...) {
    fail("the decoder raised a non-standard exception", "");
  }
  return 0;
}
