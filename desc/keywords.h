// The keyword table of description files: the 33 keywords, grouped by
// their length, and the keyword check that every optional item makes
// before it looks at a token.
#ifndef KDX_DESC_KEYWORDS_H_
#define KDX_DESC_KEYWORDS_H_

#include <cstddef>
#include <cstdint>

namespace kdx {

constexpr unsigned kKeywordCount = 33;
constexpr size_t kLongestKeyword = 15;

// True when the first `length` bytes of `text` are one of the keywords.
bool IsKeyword(const char* text, size_t length);

// The check before an optional item: 0 when the token holds "=" and the
// text before its first "=" is a keyword; else 4047 (no "=") or 4022
// (unknown keyword).
int32_t KeywordCheck(const char* token);

}  // namespace kdx

#endif  // KDX_DESC_KEYWORDS_H_
