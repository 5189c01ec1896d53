#include "Suggest.h"

#include <algorithm>

namespace ntpmodel {

namespace {

// The number of single-byte edits that turn a into b, or limit + 1 when it
// is more than limit.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return std::min(row[b.size()], limit + 1);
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
