#include "Suggest.h"

#include <algorithm>

namespace ntpmodel {

namespace {

// The number of single-byte edits (a byte added, removed or changed, or two
// neighbours swapped) that turn a into b, or limit + 1 when it is more
// than limit.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  // Three rows of the table: two back (for a swap), the last, this one.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return std::min(last[b.size()], limit + 1);
}

}  // namespace

std::string nearestName(std::string_view typed, std::vector<std::string> const& candidates) {
  std::size_t best = kSuggestDistance + 1;
  std::string suggestion;
  bool unique = false;
  for (std::string const& c : candidates) {
    std::size_t d = editDistance(typed, c, kSuggestDistance);
    if (d < best) {
      best = d;
      suggestion = c;
      unique = true;
    } else if (d == best && c != suggestion) {
      unique = false;
    }
  }
  return best <= kSuggestDistance && unique ? suggestion : std::string();
}

std::string didYouMean(std::string_view typed, std::vector<std::string> const& candidates) {
  std::string n = nearestName(typed, candidates);
  return n.empty() ? std::string() : "; did you mean '" + n + "'?";
}

}  // namespace ntpmodel
