// The nearest of a few known words to one nothing knows, for the "did you
// mean" of a misspelt option or description keyword.
#ifndef KDX_CLI_NEAREST_WORD_H_
#define KDX_CLI_NEAREST_WORD_H_

#include <cstddef>
#include <string>
#include <vector>

namespace kdxutil {

// Edits (a byte inserted, deleted or replaced) that make `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b);

// The word of `known` at most `maxEdits` edits from `word`: the nearest,
// and of those equally near the shortest, then the first in byte order;
// "" when none is that near.
std::string NearestWord(const std::string& word, const std::vector<std::string>& known,
                        size_t maxEdits);

}  // namespace kdxutil

#endif  // KDX_CLI_NEAREST_WORD_H_
