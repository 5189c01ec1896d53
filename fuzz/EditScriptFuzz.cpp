// Drives the edit-script language of ntpmodel with arbitrary bytes as a
// script: parsing, resolution against the live Ntp::Config descriptor, the
// error report (secrets masked and shown), and applying to a target that
// records nothing.
//
// Property: no crash, no leak, and no exception out of any step -- every
// fault of a script is an EditError, placed on a line of the script (line 0
// only for a script beyond the size limit) at a column within that line.
// A script without errors prints its operations in canonical form; read
// again, that text resolves without errors to the same operations.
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

namespace {

using namespace ntpmodel;

[[noreturn]] void fail(char const* what, std::string_view script, std::string const& detail) {
  std::string shown(script.substr(0, 400));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') c = '?';
  std::fprintf(stderr, "fuzz property violated: %s\n--- script\n%s\n--- detail\n%s\n", what, shown.c_str(),
               detail.c_str());
  std::abort();
}

class NullTarget : public EditTarget {
 public:
  void set(Kiv::AttributeId, Kiv::Ptr<Kiv::GenericIf> const&, Kiv::Ptr<Kiv::GenericIf> const& value) override {
    if (!value) std::abort();  // resolution makes every value and key it hands on
  }
  void add(Kiv::AttributeId, Kiv::Ptr<Kiv::GenericIf> const& member) override {
    if (!member) std::abort();
  }
  void del(Kiv::AttributeId, Kiv::Ptr<Kiv::GenericIf> const& key) override {
    if (!key) std::abort();
  }
  void clear(Kiv::AttributeId) override {}
};

// The length of each line of script, as the parser splits it.
std::vector<std::size_t> lineLengths(std::string_view script) {
  std::vector<std::size_t> lengths;
  for (std::size_t start = 0; start < script.size();) {
    std::size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    std::size_t n = end - start;
    if (n && script[end - 1] == '\r') --n;
    lengths.push_back(n);
    start = end + 1;
  }
  return lengths;
}

std::vector<std::string> canonical(std::string_view script, Kiv::KivType const& type, EditErrors& errors,
                                   std::vector<ResolvedEdit>* resolved = nullptr) {
  std::vector<ResolvedEdit> edits = resolveEdits(parseEditScript(script, errors), type, errors);
  std::vector<std::string> texts;
  for (ResolvedEdit const& e : edits) texts.push_back(editText(e, true));
  if (resolved) *resolved = std::move(edits);
  return texts;
}

void check(std::string_view script) {
  Kiv::KivType const& type = *Ntp::Config::_fwkType();
  EditErrors errors;
  std::vector<ResolvedEdit> edits;
  std::vector<std::string> texts = canonical(script, type, errors, &edits);
  std::vector<std::size_t> lengths = lineLengths(script);
  for (EditError const& e : errors.list()) {
    if (e.message.empty()) fail("an error without a message", script, "");
    bool whole = e.line == 0 && script.size() > kMaxScriptBytes;
    if (!whole && (e.line == 0 || e.line > lengths.size() || e.column > lengths[e.line - 1]))
      fail("an error placed outside the script", script,
           std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message);
  }
  (void)errorReport(errors, script, "<fuzz>", false);
  (void)errorReport(errors, script, "<fuzz>", true);
  for (ResolvedEdit const& e : edits) (void)editText(e, false);
  NullTarget target;
  if (applyEdits(edits, target)) fail("the null target refused an edit", script, "");
  if (!errors.empty()) return;

  std::string again;
  for (std::string const& t : texts) {
    if (t.size() > kMaxLineBytes) return;  // a canonical form may be longer than what was written
    again += t + "\n";
  }
  EditErrors errorsAgain;
  std::vector<std::string> textsAgain = canonical(again, type, errorsAgain);
  if (!errorsAgain.empty()) fail("the canonical script has errors", script, errorReport(errorsAgain, again, "<canonical>", true));
  if (textsAgain != texts) fail("the canonical script reads as other operations", script, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view script(reinterpret_cast<char const*>(data), size);
  try {
    check(script);
  } catch (std::exception const& e) {
    fail("a step raised an exception", script, e.what());
  } catch (...) {
    fail("a step raised a non-standard exception", script, "");
  }
  return 0;
}
