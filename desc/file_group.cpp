// Reading the file-level group into the FileSpec.
#include "desc/file_group.h"

#include <cstring>

#include "desc/items.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdx {

namespace {

const Item kRecord = {"record", ValueKind::kUnsigned, KDX_D_RECORD};
const Item kVariable = {"variable", ValueKind::kWord, KDX_D_VARIABLE};
const Item kDupkey = {"dupkey", ValueKind::kUnsigned, 0};
const Item kTruncate = {"truncate", ValueKind::kWord, 0};
const Item kCompress = {"compress", ValueKind::kWord, 0};
const Item kKey = {"key", ValueKind::kUnsigned, KDX_D_KEY};
const Item kPage = {"page", ValueKind::kUnsigned, KDX_D_PAGE};
const Item kAllocation = {"allocation", ValueKind::kUnsigned, 0};
const Item kReplace = {"replace", ValueKind::kWord, 0};
const Item kData = {"data", ValueKind::kWord, 0};
const Item kThreshold = {"fthreshold", ValueKind::kUnsigned, 0};
const Item kHuge = {"huge", ValueKind::kWord, 0};
const Item kVats = {"vats", ValueKind::kWord, 0};
const Item kBalance = {"balance", ValueKind::kWord, 0};
const Item kUseKeyNumbers = {"usekeynum", ValueKind::kWord, 0};

// Reads the group item by item. Each step runs only while `state` is
// kGoing; the input's end or a failure stops the rest.
class FileGroup {
 public:
  FileGroup(TokenCursor* tokens, uint8_t* fs) : tokens_(tokens), fs_(fs) {}

  int32_t Read() {
    PutU16(fs_, KDX_FS_FILE_FLAGS, 0);
    PutU8(fs_, KDX_FS_RESERVED, 0);
    if (Required(kRecord)) PutU16(fs_, KDX_FS_RECORD_LENGTH, value_.number);
    if (Required(kVariable)) SetFlagFromYesNo(KDX_FF_VARIABLE, false);
    if (Optional(kDupkey)) {
      uint8_t pointers = static_cast<uint8_t>(value_.number);
      PutU8(fs_, KDX_FS_DUPLICATE_POINTERS, pointers);
      if (pointers > 0) SetFlag(KDX_FF_DUPLICATE_POINTERS, true);
    }
    if (Optional(kTruncate)) SetFlagFromYesNo(KDX_FF_TRUNCATE, false);
    if (Optional(kCompress)) SetFlagFromYesNo(KDX_FF_COMPRESS, false);
    if (Required(kKey)) PutU8(fs_, KDX_FS_KEY_COUNT, static_cast<uint8_t>(value_.number));
    if (Required(kPage)) PutU16(fs_, KDX_FS_PAGE_SIZE, value_.number);
    if (Optional(kAllocation)) {
      PutU16(fs_, KDX_FS_PREALLOCATION, value_.number);
      SetFlag(KDX_FF_PREALLOCATE, true);
    }
    Optional(kReplace);  // accepted with any value, and ignored
    if (Optional(kData)) SetFlagFromYesNo(KDX_FF_KEY_ONLY, true);
    if (Optional(kThreshold)) SetThreshold();
    ReadHugeOrVats();
    if (Optional(kBalance)) SetFlagFromYesNo(KDX_FF_BALANCED, false);
    if (Optional(kUseKeyNumbers)) SetFlagFromYesNo(KDX_FF_USE_KEY_NUMBERS, false);
    return detail_;
  }

 private:
  // False when the input has ended here (the description ends without
  // error) or when reading already stopped.
  bool Going() {
    if (stopped_) return false;
    if (tokens_->Current().end()) stopped_ = true;
    return !stopped_;
  }

  bool Take(Offer offer) {
    if (offer == Offer::kFailed) stopped_ = true;
    return offer == Offer::kTaken;
  }

  bool Required(const Item& item) {
    return Going() && Take(OfferRequired(tokens_, item, &value_, &detail_));
  }

  bool Optional(const Item& item) {
    return Going() && Take(OfferOptional(tokens_, item, &value_, &detail_));
  }

  void SetFlag(uint16_t bit, bool on) {
    uint16_t flags = GetU16(fs_, KDX_FS_FILE_FLAGS);
    PutU16(fs_, KDX_FS_FILE_FLAGS, on ? flags | bit : flags & ~bit);
  }

  // Sets `bit` for yes (for no when `inverted`), clears it otherwise.
  void SetFlagFromYesNo(uint16_t bit, bool inverted) {
    bool yes = false;
    if (!YesNo(value_, &yes, &detail_)) {
      stopped_ = true;
      return;
    }
    SetFlag(bit, yes != inverted);
  }

  void SetThreshold() {
    uint16_t bits;
    switch (value_.number) {
      case 5: bits = 0; break;
      case 10: bits = KDX_FF_THRESHOLD_10; break;
      case 20: bits = KDX_FF_THRESHOLD_20; break;
      case 30: bits = KDX_FF_THRESHOLD_10 | KDX_FF_THRESHOLD_20; break;
      default:
        detail_ = KDX_D_BAD_VALUE;
        stopped_ = true;
        return;
    }
    SetFlag(KDX_FF_THRESHOLD_10 | KDX_FF_THRESHOLD_20, false);
    SetFlag(bits, true);
  }

  // "huge=" and "vats=" are two spellings of one setting: up to two tokens
  // are looked at here, each by its first four characters. Both spellings
  // together are refused; the same one twice keeps the later value.
  void ReadHugeOrVats() {
    const Item* seen = nullptr;
    for (int i = 0; i < 2 && Going(); ++i) {
      const char* t = tokens_->Current().text;
      const Item* item = std::strncmp(t, "huge", 4) == 0   ? &kHuge
                         : std::strncmp(t, "vats", 4) == 0 ? &kVats
                                                           : nullptr;
      if (item == nullptr || !Optional(*item)) return;
      SetFlagFromYesNo(KDX_FF_VATS, false);
      if (stopped_) return;
      if (seen != nullptr && seen != item) {
        detail_ = KDX_D_HUGE_AND_VATS;
        stopped_ = true;
        return;
      }
      seen = item;
    }
  }

  TokenCursor* tokens_;
  uint8_t* fs_;
  ItemValue value_{};
  int32_t detail_ = 0;
  bool stopped_ = false;
};

}  // namespace

int32_t ReadFileGroup(TokenCursor* tokens, uint8_t* fileSpec) {
  return FileGroup(tokens, fileSpec).Read();
}

}  // namespace kdx
