#include "common/closest_words.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t MaxWordsShown = 4;
constexpr std::size_t MinSharedBeginning = 3;

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::size_t SharedBeginning(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

std::vector<std::string> ClosestWords(const std::vector<std::string>& words,
                                      std::string_view typed) {
  struct Candidate {
    std::size_t distance, shared, order;
  };
  std::vector<Candidate> all;
  std::size_t bestDistance = SIZE_MAX, longestShared = 0;
  for (std::size_t k = 0; k < words.size(); ++k) {
    all.push_back({EditDistance(typed, words[k]), SharedBeginning(typed, words[k]), k});
    bestDistance = std::min(bestDistance, all.back().distance);
    longestShared = std::max(longestShared, all.back().shared);
  }
  // A word is near when changing a third of the typed letters (two at
  // least) gives it, or when it shares the longest beginning with it, if
  // that is at least three letters and half the typed word.
  const std::size_t nearDistance = std::max<std::size_t>(2, typed.size() / 3);
  const bool beginningCounts =
      longestShared >= MinSharedBeginning && 2 * longestShared >= typed.size();
  std::vector<Candidate> chosen;
  for (const Candidate& c : all) {
    if ((c.distance == bestDistance && c.distance <= nearDistance) ||
        (beginningCounts && c.shared == longestShared)) {
      chosen.push_back(c);
    }
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Candidate& a, const Candidate& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.shared > b.shared;
  });
  std::vector<std::string> result;
  for (std::size_t k = 0; k < chosen.size() && k < MaxWordsShown; ++k) {
    result.push_back(words[chosen[k].order]);
  }
  return result;
}
