// The keywords of description files and the keyword check that every
// optional item makes before it looks at a token. The keywords are those of
// the item table's groups and of the ACS clause (desc/item_table.h); this
// is the one way to go through them.
#ifndef KDX_DESC_KEYWORDS_H_
#define KDX_DESC_KEYWORDS_H_

#include <cstddef>
#include <cstdint>

namespace kdx {

constexpr size_t kLongestKeyword = 15;

enum class KeywordGroup { kFile, kSegment, kAcs };

struct Keyword {
  const char* text;  // the item's format: the keyword is its first `length` bytes
  size_t length;
  KeywordGroup group;
};

// Every keyword once, in the order of the groups (file-level items,
// segment items, ACS clause), each group in its fixed order.
unsigned KeywordCount();
Keyword KeywordAt(unsigned i);

// True when `text`'s first `length` bytes are a keyword; *group, when
// given, receives its group.
bool FindKeyword(const char* text, size_t length, KeywordGroup* group);
inline bool IsKeyword(const char* text, size_t length) {
  return FindKeyword(text, length, nullptr);
}

// The check before an optional item: 0 when the token holds "=" and the
// text before its first "=" is a keyword; else 4047 (no "=") or 4022
// (unknown keyword).
int32_t KeywordCheck(const char* token);

}  // namespace kdx

#endif  // KDX_DESC_KEYWORDS_H_
