// Drives ntpmodel's JSON reader with arbitrary bytes: as a JSON document,
// as the state of a Ntp::Config (edit --from), and as a byte string written
// by the JSON string writer.
//
// Property: no crash, no leak, and no exception out of the state reader --
// every fault is an EditError placed on a line of the text at a column
// within that line. A state that reads without errors, applied to a new
// Config and printed as JSON, reads again to the same state. Any bytes,
// written as a JSON string, read back as themselves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "model/Ntp.h"
#include "tools/ntpmodel/EditScript.h"
#include "tools/ntpmodel/JsonValue.h"
#include "tools/ntpmodel/Stream.h"

namespace {

using namespace ntpmodel;

[[noreturn]] void fail(char const* what, std::string_view text, std::string const& detail) {
  std::string shown(text.substr(0, 400));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') c = '?';
  std::fprintf(stderr, "fuzz property violated: %s\n--- text\n%s\n--- detail\n%s\n", what, shown.c_str(),
               detail.c_str());
  std::abort();
}

// The JSON state of a new Config after edits.
std::string stateAfter(std::vector<ResolvedEdit> const& edits, std::string_view text) {
  Kiv::KivType const& type = *Ntp::Config::_fwkType();
  Kiv::Ptr<Kiv::GenericIf> entity = newEntity(type, "fuzz");
  GenericEditTarget target(entity);
  // A refusal (deleting what is not there) cannot come from a state: it
  // only sets and adds.
  if (auto refused = applyEdits(edits, target)) fail("a state's edit was refused", text, refused->message);
  return jsonText(jsonOfState(type, "fuzz", stateOf(*entity, type), true));
}

void check(std::string_view text) {
  std::string bytes(text);
  try {
    if (parseJson(jsonString(bytes)).text != bytes) fail("a string does not read back", text, jsonString(bytes));
  } catch (JsonError const& e) {
    fail("a written string does not read", text, e.what());
  }
  try {
    (void)jsonText(parseJson(text));
  } catch (JsonError const& e) {
    if (e.offset() > text.size()) fail("a JSON error beyond the text", text, e.what());
  }

  Kiv::KivType const& type = *Ntp::Config::_fwkType();
  EditErrors errors;
  JsonState state = readJsonState(text, &type, errors);
  std::vector<std::size_t> lengths;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lengths.push_back(end - start);
    start = end + 1;
  }
  for (EditError const& e : errors.list())
    if (e.message.empty() || e.line == 0 || e.line > lengths.size() || e.column > lengths[e.line - 1])
      fail("an error placed outside the text", text, std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message);
  (void)errorReport(errors, text, "<fuzz>", false);
  if (!errors.empty()) return;
  std::string printed = stateAfter(state.edits, text);
  EditErrors again;
  JsonState reread = readJsonState(printed, &type, again);
  if (!again.empty()) fail("the printed state has errors", text, errorReport(again, printed, "<printed>", true));
  if (stateAfter(reread.edits, printed) != printed) fail("the printed state reads as another", text, printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view text(reinterpret_cast<char const*>(data), size);
  try {
    check(text);
  } catch (std::exception const& e) {
    fail("a step raised an exception", text, e.what());
  } catch (...) {
    fail("a step raised a non-standard exception", text, "");
  }
  return 0;
}
