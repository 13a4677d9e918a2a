// Reading the file-level group into the FileSpec.
#include "desc/file_group.h"

#include <cstring>

#include "desc/diagnostics.h"
#include "desc/item_table.h"
#include "desc/items.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdx {

namespace {

using namespace items;

// Reads the group item by item into the FileSpec.
class FileGroup : private ItemSequence {
 public:
  FileGroup(TokenCursor* tokens, uint8_t* fs)
      : ItemSequence(tokens, fs, KDX_FS_FILE_FLAGS, true), fs_(fs) {}

  int32_t Read() {
    PutU16(fs_, KDX_FS_FILE_FLAGS, 0);
    PutU8(fs_, KDX_FS_RESERVED, 0);
    if (Required(kRecord)) PutU16(fs_, KDX_FS_RECORD_LENGTH, value_.number);
    if (Required(kVariable)) SetFlagFromYesNo(KDX_FF_VARIABLE);
    if (Optional(kDupkey)) {
      uint8_t pointers = LowByte();
      PutU8(fs_, KDX_FS_DUPLICATE_POINTERS, pointers);
      if (pointers > 0) SetFlag(KDX_FF_DUPLICATE_POINTERS, true);
    }
    if (Optional(kTruncate)) SetFlagFromYesNo(KDX_FF_TRUNCATE);
    if (Optional(kCompress)) SetFlagFromYesNo(KDX_FF_COMPRESS);
    if (Required(kKey)) PutU8(fs_, KDX_FS_KEY_COUNT, LowByte());
    if (Required(kPage)) PutU16(fs_, KDX_FS_PAGE_SIZE, value_.number);
    if (Optional(kAllocation)) {
      PutU16(fs_, KDX_FS_PREALLOCATION, value_.number);
      SetFlag(KDX_FF_PREALLOCATE, true);
    }
    Optional(kReplace);  // accepted with any value, and ignored
    if (Optional(kData)) SetFlagFromYesNo(KDX_FF_KEY_ONLY, true);
    if (Optional(kThreshold)) SetThreshold();
    ReadHugeOrVats();
    if (Optional(kBalance)) SetFlagFromYesNo(KDX_FF_BALANCED);
    if (Optional(kUseKeyNumbers)) SetFlagFromYesNo(KDX_FF_USE_KEY_NUMBERS);
    return detail_;
  }

 private:
  void SetThreshold() {
    uint16_t bits;
    switch (value_.number) {
      case 5: bits = 0; break;
      case 10: bits = KDX_FF_THRESHOLD_10; break;
      case 20: bits = KDX_FF_THRESHOLD_20; break;
      case 30: bits = KDX_FF_THRESHOLD_10 | KDX_FF_THRESHOLD_20; break;
      default: return Fail(KDX_D_BAD_VALUE, DescWhy::kThreshold);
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
      const Item* item = std::strncmp(t, kHuge.format, 4) == 0   ? &kHuge
                         : std::strncmp(t, kVats.format, 4) == 0 ? &kVats
                                                                 : nullptr;
      if (item == nullptr || !Optional(*item)) return;
      SetFlagFromYesNo(KDX_FF_VATS);
      if (stopped_) return;
      if (seen != nullptr && seen != item) return Fail(KDX_D_HUGE_AND_VATS, DescWhy::kHugeAndVats);
      seen = item;
    }
  }

  uint8_t* fs_;
};

}  // namespace

int32_t ReadFileGroup(TokenCursor* tokens, uint8_t* fileSpec) {
  return FileGroup(tokens, fileSpec).Read();
}

}  // namespace kdx
