// The keywords, gathered from the item table's groups.
#include "desc/keywords.h"

#include <cstring>

#include "desc/item_table.h"
#include "kdxut32.h"

namespace kdx {

namespace {

using namespace items;

// Presents the item table's groups and the ACS formats as one list for counting, indexing and
// lookup. EachKeyword measures each format up to its "=" and hands the result to a visitor, which
// ends the walk by returning true. KeywordCheck cuts a token at its first "=" and looks the front
// part up the same way.
Keyword KeywordOf(const char* format, KeywordGroup group) {
  return Keyword{format, static_cast<size_t>(std::strchr(format, '=') - format), group};
}

// Calls `visit` with every keyword in order until it returns true; returns
// whether one did.
template <class Visit>
bool EachKeyword(Visit visit) {
  for (const ItemPlace& p : kFileGroup) {
    if (visit(KeywordOf(p.item->format, KeywordGroup::kFile))) return true;
    // An alias takes its own index, right after the main spelling.
    if (p.alias != nullptr && visit(KeywordOf(p.alias->format, KeywordGroup::kFile))) return true;
  }
  for (const ItemPlace& p : kSegmentGroup)
    if (visit(KeywordOf(p.item->format, KeywordGroup::kSegment))) return true;
  for (const char* format : kAcsFormats)
    if (visit(KeywordOf(format, KeywordGroup::kAcs))) return true;
  return false;
}

}  // namespace

unsigned KeywordCount() {
  unsigned n = 0;
  EachKeyword([&n](const Keyword&) { return ++n, false; });
  return n;
}

Keyword KeywordAt(unsigned i) {
  Keyword found{"", 0, KeywordGroup::kFile};
  // An index past the last keyword leaves `found` with empty text and length 0.
  EachKeyword([&](const Keyword& k) { return i-- == 0 ? (found = k, true) : false; });
  return found;
}

bool FindKeyword(const char* text, size_t length, KeywordGroup* group) {
  // "caseinsensitive" has exactly 15 characters; a longer keyword in the table would never be
  // found unless kLongestKeyword grew too.
  if (length > kLongestKeyword) return false;
  return EachKeyword([&](const Keyword& k) {
    if (k.length != length || std::memcmp(k.text, text, length) != 0) return false;
    if (group != nullptr) *group = k.group;
    return true;
  });
}

int32_t KeywordCheck(const char* token) {
  const char* eq = std::strchr(token, '=');
  if (eq == nullptr) return KDX_D_NO_EQUALS;
  if (!IsKeyword(token, static_cast<size_t>(eq - token))) return KDX_D_UNKNOWN_KEYWORD;
  return 0;
}

}  // namespace kdx
