// Matching keyword=value items of the file-level and segment groups
// against their formats. An item's format is its keyword, "=", and one
// value: an unsigned number, a hexadecimal number or a word (the rest of
// the token, at least one character). The keyword must stand at the start
// of the token exactly; text after a number is ignored.
#ifndef KDX_DESC_ITEMS_H_
#define KDX_DESC_ITEMS_H_

#include <cstdint>

#include "desc/token_reader.h"

namespace kdx {

enum class ValueKind { kUnsigned, kHex, kWord };

struct Item {
  const char* keyword;  // without the "="
  ValueKind kind;
  int32_t detail;  // the detail when the item is required and absent or malformed
};

struct ItemValue {
  uint16_t number;
  char word[kMaxToken + 1];
};

// Outcome of offering the current token to an item; kFailed carries a
// detail code.
enum class Offer { kTaken, kPassed, kFailed };

// Offers the current token to an optional item: the keyword check first
// (a failure ends reading), then the format. A match takes the token; a
// token the format does not match is passed on.
Offer OfferOptional(TokenCursor* tokens, const Item& item, ItemValue* value, int32_t* detail);
// The current token must be this item; otherwise fails with the item's
// own detail.
Offer OfferRequired(TokenCursor* tokens, const Item& item, ItemValue* value, int32_t* detail);

// A yes/no word: true for "y...", false for "n..."; else fails with 4048.
bool YesNo(const ItemValue& value, bool* yes, int32_t* detail);

}  // namespace kdx

#endif  // KDX_DESC_ITEMS_H_
