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

enum class DescWhy : uint8_t;  // desc/diagnostics.h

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
  size_t numberLength;  // the characters the number took
  char word[kMaxToken + 1];
};

// Outcome of offering the current token to an item; kFailed carries a
// detail code.
enum class Offer { kTaken, kPassed, kFailed };

// A yes/no word: true for "y...", false for "n..."; else fails with 4048.
bool YesNo(const ItemValue& value, bool* yes, int32_t* detail);

// The items of one group, read in their fixed order into a record of the
// statistics buffer whose 16-bit flag word is at `flagsOffset`. Once an
// item fails, no later one is tried. With `endStops`, the end of the input
// ends the group without error (the file-level group); otherwise the empty
// token meets the items like any other. What the items find is noted in
// the token cursor's diagnostics, when it has any.
class ItemSequence {
 protected:
  ItemSequence(TokenCursor* tokens, uint8_t* record, size_t flagsOffset, bool endStops)
      : tokens_(tokens), record_(record), flagsOffset_(flagsOffset), endStops_(endStops) {}

  // True when the item took the current token; the value is in value_.
  // A required item must be the current token, else it fails with its own
  // detail. An optional one makes the keyword check first (a failure ends
  // reading), then matches; a token it does not match is passed on.
  bool Required(const Item& item) { return Going() && Taken(OfferToken(item, true)); }
  bool Optional(const Item& item) { return Going() && Taken(OfferToken(item, false)); }
  bool Going();
  // Fails with `detail` on the token taken last, noting `why`.
  void Fail(int32_t detail, DescWhy why);

  uint16_t Flags() const;
  void SetFlag(uint16_t bits, bool on);
  // Sets `bit` for yes (for no when `inverted`) and clears it otherwise;
  // a word that is neither fails with 4048.
  void SetFlagFromYesNo(uint16_t bit, bool inverted = false);
  // The number taken last, for a field of one byte: its low eight bits. A
  // number above 255 is kept all the same, and noted.
  uint8_t LowByte();

  DescDiagnostics* diagnostics() const { return tokens_->diagnostics(); }

  TokenCursor* tokens_;
  uint8_t* record_;
  ItemValue value_{};
  const Item* item_ = nullptr;  // the item that took the token last
  int32_t detail_ = 0;
  bool stopped_ = false;

 private:
  Offer OfferToken(const Item& item, bool required);
  bool Taken(Offer offer) {
    if (offer == Offer::kFailed) stopped_ = true;
    return offer == Offer::kTaken;
  }

  size_t flagsOffset_;
  bool endStops_;
  bool takenAny_ = false;  // some item of the group took a token
};

}  // namespace kdx

#endif  // KDX_DESC_ITEMS_H_
