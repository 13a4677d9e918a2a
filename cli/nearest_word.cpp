// The nearest known word by edit distance.
#include "cli/nearest_word.h"

#include <algorithm>

namespace kdxutil {

size_t EditDistance(const std::string& a, const std::string& b) {
  // One row serves the whole table: before pass i, row[j] is the distance from a's first i-1 bytes
  // to b's first j.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite, since the next column needs it as its diagonal.
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string NearestWord(const std::string& word, const std::vector<std::string>& known,
                        size_t maxEdits) {
  std::string best;
  size_t bestDistance = maxEdits + 1;
  for (const std::string& candidate : known) {
    size_t d = EditDistance(word, candidate);
    // bestDistance starts one past the limit, so a word at exactly maxEdits wins; the empty check
    // stops one at maxEdits + 1 winning as a tie.
    bool nearer = d < bestDistance ||
                  (d == bestDistance && !best.empty() &&
                   (candidate.size() < best.size() ||
                    (candidate.size() == best.size() && candidate < best)));
    if (nearer) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

}  // namespace kdxutil
