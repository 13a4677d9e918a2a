// Matching items against their formats.
#include "desc/items.h"

#include <cstring>

#include "desc/keywords.h"
#include "desc/scan.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdx {

namespace {

enum class Match { kYes, kNo, kOutOfRange };

Match MatchItem(const char* token, const Item& item, ItemValue* value) {
  size_t k = static_cast<size_t>(std::strchr(item.format, '=') - item.format);
  if (std::strncmp(token, item.format, k) != 0 || token[k] != '=') return Match::kNo;
  const char* text = token + k + 1;
  ScanResult r = ScanResult::kRead;
  switch (item.kind) {
    case ValueKind::kUnsigned: r = ScanUnsigned16(text, &value->number); break;
    case ValueKind::kHex: r = ScanHex16(text, &value->number); break;
    case ValueKind::kWord:
      if (*text == '\0') return Match::kNo;
      std::strcpy(value->word, text);  // fits: the token is at most 49 characters
      break;
  }
  if (r == ScanResult::kOutOfRange) return Match::kOutOfRange;
  return r == ScanResult::kRead ? Match::kYes : Match::kNo;
}

Offer Matched(TokenCursor* tokens, Match m, int32_t failDetail, int32_t* detail) {
  if (m == Match::kOutOfRange) {
    *detail = KDX_D_BAD_VALUE;
    return Offer::kFailed;
  }
  if (m == Match::kNo) {
    if (failDetail == 0) return Offer::kPassed;
    *detail = failDetail;
    return Offer::kFailed;
  }
  tokens->Take();
  return Offer::kTaken;
}

}  // namespace

Offer OfferOptional(TokenCursor* tokens, const Item& item, ItemValue* value, int32_t* detail) {
  const Token& t = tokens->Current();
  int32_t check = KeywordCheck(t.text);
  if (check != 0) {
    *detail = check;
    return Offer::kFailed;
  }
  return Matched(tokens, MatchItem(t.text, item, value), 0, detail);
}

Offer OfferRequired(TokenCursor* tokens, const Item& item, ItemValue* value, int32_t* detail) {
  return Matched(tokens, MatchItem(tokens->Current().text, item, value), item.detail, detail);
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
  if (!stopped_ && endStops_ && tokens_->Current().end()) stopped_ = true;
  return !stopped_;
}

uint16_t ItemSequence::Flags() const { return GetU16(record_, flagsOffset_); }

void ItemSequence::SetFlag(uint16_t bits, bool on) {
  uint16_t flags = Flags();
  PutU16(record_, flagsOffset_, static_cast<uint16_t>(on ? flags | bits : flags & ~bits));
}

void ItemSequence::SetFlagFromYesNo(uint16_t bit, bool inverted) {
  bool yes = false;
  if (YesNo(value_, &yes, &detail_))
    SetFlag(bit, yes != inverted);
  else
    stopped_ = true;
}

}  // namespace kdx
