// The keyword table, grouped by length (0 to 15, at most eight a length).
#include "desc/keywords.h"

#include <cstring>

#include "kdxut32.h"

namespace kdx {

namespace {

constexpr unsigned kPerLength = 8;

const char* const kKeywords[kLongestKeyword + 1][kPerLength] = {
    /* 0 */ {},
    /* 1 */ {},
    /* 2 */ {},
    /* 3 */ {"key"},
    /* 4 */ {"data", "huge", "name", "null", "page", "type", "vats"},
    /* 5 */ {"value"},
    /* 6 */ {"record", "dupkey", "keynum", "length", "manual"},
    /* 7 */ {"replace", "balance", "segment", "nullkey"},
    /* 8 */ {"variable", "truncate", "compress", "position"},
    /* 9 */ {"alternate", "usekeynum", "repeatdup", "countryid"},
    /* 10 */ {"allocation", "codepageid", "fthreshold", "duplicates", "modifiable", "descending"},
    /* 11 */ {},
    /* 12 */ {},
    /* 13 */ {},
    /* 14 */ {},
    /* 15 */ {"caseinsensitive"},
};

}  // namespace

bool IsKeyword(const char* text, size_t length) {
  if (length > kLongestKeyword) return false;
  for (const char* k : kKeywords[length])
    if (k != nullptr && std::memcmp(k, text, length) == 0) return true;
  return false;
}

int32_t KeywordCheck(const char* token) {
  const char* eq = std::strchr(token, '=');
  if (eq == nullptr) return KDX_D_NO_EQUALS;
  if (!IsKeyword(token, static_cast<size_t>(eq - token))) return KDX_D_UNKNOWN_KEYWORD;
  return 0;
}

}  // namespace kdx
