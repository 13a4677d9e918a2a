// Matching keyword=value items of the file-level and segment groups
// against their formats. An item's format is its keyword, "=", and one
// value: an unsigned number, a hexadecimal number or a word (the rest of
// the token, at least one character). The keyword must stand at the start
// of the token exactly; text after a number is ignored. The formats
// themselves are in desc/item_table.h.
#ifndef KDX_DESC_ITEMS_H_
#define KDX_DESC_ITEMS_H_

#include <cstddef>
#include <cstdint>

#include "desc/token_reader.h"

namespace kdx {

enum class ValueKind { kUnsigned, kHex, kWord };

struct Item {
  // The item as a printf-style format: keyword, "=", one conversion ("%hu",
  // "%hx" or "%s") and, except for the file group's last item, a blank.
  // The reader matches the text before the "="; the writer emits it whole.
  const char* format;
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

// The items of one group, read in their fixed order into a record of the
// statistics buffer whose 16-bit flag word is at `flagsOffset`. Once an
// item fails, no later one is tried. With `endStops`, the end of the input
// ends the group without error (the file-level group); otherwise the empty
// token meets the items like any other.
class ItemSequence {
 protected:
  ItemSequence(TokenCursor* tokens, uint8_t* record, size_t flagsOffset, bool endStops)
      : tokens_(tokens), record_(record), flagsOffset_(flagsOffset), endStops_(endStops) {}

  // True when the item took the current token; the value is in value_.
  bool Required(const Item& item) {
    return Going() && Taken(OfferRequired(tokens_, item, &value_, &detail_));
  }
  bool Optional(const Item& item) {
    return Going() && Taken(OfferOptional(tokens_, item, &value_, &detail_));
  }
  bool Going();
  void Fail(int32_t detail) {
    detail_ = detail;
    stopped_ = true;
  }

  uint16_t Flags() const;
  void SetFlag(uint16_t bits, bool on);
  // Sets `bit` for yes (for no when `inverted`) and clears it otherwise;
  // a word that is neither fails with 4048.
  void SetFlagFromYesNo(uint16_t bit, bool inverted = false);

  TokenCursor* tokens_;
  uint8_t* record_;
  ItemValue value_{};
  int32_t detail_ = 0;
  bool stopped_ = false;

 private:
  bool Taken(Offer offer) {
    if (offer == Offer::kFailed) stopped_ = true;
    return offer == Offer::kTaken;
  }

  size_t flagsOffset_;
  bool endStops_;
};

}  // namespace kdx

#endif  // KDX_DESC_ITEMS_H_
