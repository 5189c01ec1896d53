// "Did you mean" for a mistyped name: the one candidate nearest to what was
// typed, when it is near enough to be what was meant.
//
// Nearness is the number of single-byte edits (a byte added, removed or
// changed, or two neighbouring bytes swapped, the commonest slip of the
// fingers) between the two words. A suggestion is made only when one
// candidate alone is nearest and it is at most kSuggestDistance edits away:
// two candidates equally near would be a guess, and a far one noise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ntpmodel {

inline constexpr std::size_t kSuggestDistance = 2;

// The nearest of candidates to typed, or empty (see above).
std::string nearestName(std::string_view typed, std::vector<std::string> const& candidates);

// "; did you mean 'NAME'?" for the nearest candidate, or empty.
std::string didYouMean(std::string_view typed, std::vector<std::string> const& candidates);

}  // namespace ntpmodel
