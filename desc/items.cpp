// Matching items against their formats.
#include "desc/items.h"

#include <cstring>

#include "desc/diagnostics.h"
#include "desc/keywords.h"
#include "desc/scan.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdx {

namespace {

// Offers the current token to the items of a group one at a time and turns each match into a
// value, a pass or a failure. OfferToken makes the keyword check for optional items, then
// MatchItem fills value_; only a taken token moves the cursor on, so a passed one meets the next
// item. The setters and LowByte work on value_ and item_, so they belong right after a successful
// Required or Optional. A failure sets stopped_, and Going then keeps later items from being
// tried.
enum class Match { kYes, kNo, kOutOfRange };

size_t KeywordLength(const Item& item) {
  return static_cast<size_t>(std::strchr(item.format, '=') - item.format);
}

Match MatchItem(const char* token, const Item& item, ItemValue* value) {
  size_t k = KeywordLength(item);
  // The "=" must follow at once: "keynum=1" offered to kKey agrees on "key" but has "n" at
  // token[3], so it does not match.
  if (std::strncmp(token, item.format, k) != 0 || token[k] != '=') return Match::kNo;
  const char* text = token + k + 1;
  ScanResult r = ScanResult::kRead;
  switch (item.kind) {
    case ValueKind::kUnsigned:
      r = ScanUnsigned16(text, &value->number, &value->numberLength);
      break;
    case ValueKind::kHex:
      r = ScanHex16(text, &value->number, &value->numberLength);
      break;
    case ValueKind::kWord:
      // A word needs at least one character, so "data=" is passed on by its optional item.
      if (*text == '\0') return Match::kNo;
      std::strcpy(value->word, text);  // fits: the token is at most 49 characters
      break;
  }
  if (r == ScanResult::kOutOfRange) return Match::kOutOfRange;
  return r == ScanResult::kRead ? Match::kYes : Match::kNo;
}

// Why a required item does not match the token in its place.
DescWhy WhyNotRequired(const Item& item, const Token& t, KeywordGroup* group) {
  // Tested first, so a required "value=" gets this reason even when the input ends or its number
  // cannot be read.
  if (item.detail == KDX_D_VALUE) return DescWhy::kNullValueMissing;
  if (t.end()) return DescWhy::kEndsWhereRequired;
  const char* eq = std::strchr(t.text, '=');
  if (eq == nullptr) return DescWhy::kExpected;
  size_t n = static_cast<size_t>(eq - t.text);
  // Equal lengths are needed as well, or "pos=" would count as "position=" without a value.
  if (n == KeywordLength(item) && std::strncmp(t.text, item.format, n) == 0)
    return DescWhy::kNoValue;
  return FindKeyword(t.text, n, group) ? DescWhy::kOutOfOrder : DescWhy::kUnknownInstead;
}

// What the reader passes over in a number item it takes: text after the
// number.
void NoteTextAfterNumber(DescDiagnostics* d, const Item& item, const Token& t,
                         const ItemValue& value) {
  if (item.kind == ValueKind::kWord) return;
  // numberLength counts from just after the "=": for "value=20zz" it is 2, and the note keeps
  // "20".
  const char* number = t.text + KeywordLength(item) + 1;
  if (number[value.numberLength] == '\0') return;
  DescNote* note = NoteWarning(d, DescWhy::kTextAfterNumber, &item, t);
  if (note == nullptr) return;
  std::memcpy(note->value, number, value.numberLength);
  note->value[value.numberLength] = '\0';
}

}  // namespace

Offer ItemSequence::OfferToken(const Item& item, bool required) {
  const Token& t = tokens_->Current();
  DescDiagnostics* d = diagnostics();
  if (!required) {
    // The end of the input is an empty token without "=", so it fails here too; t.end() is
    // therefore asked before the detail code.
    int32_t check = KeywordCheck(t.text);
    if (check != 0) {
      detail_ = check;
      if (d != nullptr) {
        // The end of the input reaches an optional item only in a segment.
        DescWhy why = t.end() ? (takenAny_ ? DescWhy::kEndInSegment : DescWhy::kEndAtSegmentStart)
                      : check == KDX_D_NO_EQUALS ? DescWhy::kNoEquals
                                                 : DescWhy::kUnknownKeyword;
        NoteFault(d, why, check, nullptr, t);
      }
      return Offer::kFailed;
    }
  }
  switch (MatchItem(t.text, item, &value_)) {
    case Match::kOutOfRange:
      // The keyword did match, so even an optional item fails here instead of passing the token
      // on.
      detail_ = KDX_D_BAD_VALUE;
      NoteFault(d, DescWhy::kNumberRange, detail_, &item, t);
      return Offer::kFailed;
    case Match::kNo:
      if (!required) return Offer::kPassed;
      detail_ = item.detail;
      if (d != nullptr) {
        KeywordGroup group = KeywordGroup::kFile;
        DescWhy why = WhyNotRequired(item, t, &group);
        DescNote* note = NoteFault(d, why, detail_, &item, t);
        if (note != nullptr) note->tokenGroup = group;
      }
      return Offer::kFailed;
    case Match::kYes:
      break;
  }
  if (d != nullptr) NoteTextAfterNumber(d, item, t, value_);
  // Fail and LowByte pair item_ with the cursor's last token, so both change together here.
  item_ = &item;
  takenAny_ = true;
  tokens_->Take();
  return Offer::kTaken;
}

bool YesNo(const ItemValue& value, bool* yes, int32_t* detail) {
  if (value.word[0] == 'y' || value.word[0] == 'n') {
    *yes = value.word[0] == 'y';
    return true;
  }
  *detail = KDX_D_BAD_VALUE;
  return false;
}

bool ItemSequence::Going() {
  // Stopping at the end leaves detail_ at 0, so the group ends as a success.
  if (!stopped_ && endStops_ && tokens_->Current().end()) stopped_ = true;
  return !stopped_;
}

void ItemSequence::Fail(int32_t detail, DescWhy why) {
  detail_ = detail;
  stopped_ = true;
  // The token was already taken when its value proved unusable, hence Last and not Current.
  NoteFault(diagnostics(), why, detail, item_, tokens_->Last());
}

uint16_t ItemSequence::Flags() const { return GetU16(record_, flagsOffset_); }

void ItemSequence::SetFlag(uint16_t bits, bool on) {
  uint16_t flags = Flags();
  PutU16(record_, flagsOffset_, static_cast<uint16_t>(on ? flags | bits : flags & ~bits));
}

// With `inverted`, "data=n" sets KDX_FF_KEY_ONLY and "data=y" clears it.
void ItemSequence::SetFlagFromYesNo(uint16_t bit, bool inverted) {
  bool yes = false;
  if (YesNo(value_, &yes, &detail_))
    SetFlag(bit, yes != inverted);
  else
    Fail(KDX_D_BAD_VALUE, DescWhy::kYesNo);
}

uint8_t ItemSequence::LowByte() {
  // For example, 300 keeps 44.
  uint8_t low = static_cast<uint8_t>(value_.number & 0xFF);
  if (value_.number > 0xFF && diagnostics() != nullptr) {
    DescNote* note = NoteWarning(diagnostics(), DescWhy::kLowEightBits, item_, tokens_->Last());
    if (note != nullptr) note->number = low;
  }
  return low;
}

}  // namespace kdx
