// The description writer: the file-level group, the segments of every key
// with their ACS clauses, in the reader's item order and through the
// reader's item formats.
#include "desc/stat_to_desc.h"

#include <cstring>

#include "desc/acs_list.h"
#include "desc/acs_sources.h"
#include "desc/comment.h"
#include "desc/desc_args.h"
#include "desc/item_table.h"
#include "desc/line_layout.h"
#include "frame/bytes.h"
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/platform.h"
#include "stat/statbuf.h"

namespace kdx {

namespace {

using namespace items;

// Writes a statistics buffer out as description text. StatToDesc checks its arguments and counts
// the segments, and only then opens the file, has a DescWriter fill it and closes it. The writer
// puts out the optional comment, the file-level group for the whole-file layout, and one group per
// segment, all through one LineLayout. That object also carries the failure detail, which the
// segment loop tests and Write returns. The writer copies neither buffer, so both must stay valid
// until Write returns.
const char* YesNo(bool yes) { return yes ? kYes : kNo; }

class DescWriter {
 public:
  DescWriter(FileHandle file, const uint8_t* stat, const uint8_t* acsSources, uint16_t layout)
      : out_(file), stat_(stat), acsSources_(acsSources), layout_(layout) {}

  // Writes the whole description; 0 or the detail of the first failure.
  int32_t Write(const char* comment, size_t commentLength, unsigned segments) {
    // A null comment arrives here with length 0, so its pointer is never used.
    if (commentLength > 0) {
      out_.Raw("/*", 2);
      out_.Raw(comment, commentLength);
      out_.Raw("*/\r\n\r\n", 6);
    }
    // In the other layout the buffer starts directly with the segments, so there are no file-level
    // fields to read.
    if (layout_ == KDX_LAYOUT_FILE) WriteFileGroup();
    WriteSegments(segments);
    return out_.detail();
  }

 private:
  void Put(const Item& item, FormatArg value) { out_.Item(item.format, {value}); }

  void WriteFileGroup() {
    uint16_t flags = GetU16(stat_, KDX_FS_FILE_FLAGS);
    bool variable = (flags & KDX_FF_VARIABLE) != 0;
    Put(kRecord, GetU16(stat_, KDX_FS_RECORD_LENGTH));
    Put(kVariable, YesNo(variable));
    Put(kDupkey, GetU8(stat_, KDX_FS_DUPLICATE_POINTERS));
    // Blank truncation, the free-space threshold and the allocation tables
    // are settings of variable-length records.
    Put(kTruncate, YesNo(variable && (flags & KDX_FF_TRUNCATE) != 0));
    Put(kCompress, YesNo((flags & KDX_FF_COMPRESS) != 0));
    Put(kKey, GetU8(stat_, KDX_FS_KEY_COUNT));
    Put(kPage, GetU16(stat_, KDX_FS_PAGE_SIZE));
    // The preallocation field counts only under its flag; otherwise the item is left out rather
    // than written as 0.
    if (flags & KDX_FF_PREALLOCATE) Put(kAllocation, GetU16(stat_, KDX_FS_PREALLOCATION));
    Put(kReplace, kYes);
    // The flag has the opposite sense of the item: a key-only file gives "no" here.
    Put(kData, YesNo((flags & KDX_FF_KEY_ONLY) == 0));
    if (variable) {
      Put(kThreshold, ThresholdPercent(flags));
      Put(kVats, YesNo((flags & KDX_FF_VATS) != 0));
    }
    Put(kBalance, YesNo((flags & KDX_FF_BALANCED) != 0));
    Put(kUseKeyNumbers, YesNo((flags & KDX_FF_USE_KEY_NUMBERS) != 0));
    out_.EndGroup();
  }

  void WriteSegments(unsigned segments) {
    // The layout is tested first because a one-key buffer has no file flags; reading them there
    // would take segment bytes for flags.
    bool keyNumbers = layout_ == KDX_LAYOUT_KEY ||
                      (GetU16(stat_, KDX_FS_FILE_FLAGS) & KDX_FF_USE_KEY_NUMBERS) != 0;
    const uint8_t* first = stat_ + (layout_ == KDX_LAYOUT_FILE ? kSegmentsOffsetFile : 0);
    unsigned key = 0;
    // A failed write or ACS lookup ends the loop before the next segment.
    for (unsigned i = 0; i < segments && out_.detail() == 0; ++i) {
      const uint8_t* seg = first + KDX_SEGMENT_SPEC_SIZE * i;
      uint16_t flags = GetU16(seg, KDX_SS_KEY_FLAGS);
      if (keyNumbers) Put(kKeyNumber, GetU8(seg, KDX_SS_KEY_NUMBER));
      Put(kPosition, GetU16(seg, KDX_SS_POSITION));
      Put(kLength, GetU16(seg, KDX_SS_LENGTH));
      Put(kDuplicates, YesNo((flags & KDX_KF_DUPLICATES) != 0));
      Put(kModifiable, YesNo((flags & KDX_KF_MODIFIABLE) != 0));
      // Without the extended type flag, the binary flag's type or String.
      Put(kType, TypeName(EffectiveType(seg)));
      bool alternate = (flags & KDX_KF_ALTERNATE) != 0;
      // The reader loops over this same table, so the items come out in the order it expects them.
      for (const FlagItem& f : kSegmentFlags) {
        bool on = (flags & f.flag) != 0;
        // With an alternate sequence the flag numbers the ACS instead.
        if (f.flag == KDX_KF_CASE_OR_ACS_NUMBER) on = on && !alternate;
        Put(f.item, YesNo(on));
      }
      WriteNullKey(seg, flags);
      Put(kSegment, YesNo((flags & KDX_KF_SEGMENTED) != 0));
      // The clause has to follow "segment=" directly, because the reader looks for it at that file
      // position before it reads another token.
      if (alternate) WriteAcs(key);
      out_.EndGroup();
      // A segment without the segmented flag is the last of its key, so the count moves on only
      // after its ACS clause is written. With segments flagged segmented, plain, plain, the keys
      // are 0, 0 and 1.
      if ((flags & KDX_KF_SEGMENTED) == 0) ++key;
    }
  }

  // The reader refuses "nullkey=" beside "manual=" or "null=", so the two spellings are never
  // mixed. It turns "manual=" into the any flag and "null=" into the all flag, so the pair
  // restores both.
  void WriteNullKey(const uint8_t* seg, uint16_t flags) {
    bool any = (flags & KDX_KF_NULL_ANY) != 0;
    bool all = (flags & KDX_KF_NULL_ALL) != 0;
    if (any && all) {
      Put(kManual, kYes);
      Put(kNull, kYes);
    } else {
      Put(kNullKey, any ? kAnySegment : all ? kAllSegments : kNo);
    }
    // The reader demands this value exactly when one of the two flags is set, so the condition
    // here must match its own.
    if (any || all) Put(kValueRequired, GetU8(seg, KDX_SS_NULL_VALUE));
  }

  // The ACS clause of the key's entry in the source list.
  void WriteAcs(unsigned key) {
    AcsSource source;
    int32_t detail = FindAcsSource(acsSources_, key, &source);
    if (detail != 0) return out_.Fail(detail);
    ItemText acs;
    // An entry of neither kind leaves the text empty. The country id and code page are joined in
    // one ItemText because the reader fails on an id whose code page does not follow.
    if (source.kind == kAcsFromFile) acs.Add(kAcsNameFormat, {source.name});
    if (source.kind == kAcsFromCountry)
      acs.Add(kAcsCountryFormat, {source.countryId}).Add(kAcsCodePageFormat, {source.codePageId});
    out_.Item(acs);
  }

  LineLayout out_;
  const uint8_t* stat_;
  // Used only for alternate segments, so it may be null when there are none.
  const uint8_t* acsSources_;
  uint16_t layout_;
};

// The comment refused: too long, or holding the end mark.
bool CommentRefused(const char* text, size_t n) {
  if (n > kCommentWindow) return true;
  for (size_t i = 0; i + 1 < n; ++i)
    if (text[i] == '*' && text[i + 1] == '/') return true;
  return false;
}

}  // namespace

uint16_t KDX_API StatToDesc(uint32_t, const void* statBuffer, const char* commentText,
                            const void* acsSources, const char* fileName, uint32_t layoutType,
                            int32_t* status) {
  // This comes first because every later result is stored through status.
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  if (CheckPointer(statBuffer, 0, kAccessRead) != 0)
    return Fail(status, KDX_FAILED, KDX_D_STAT_POINTER);
  uint16_t layout = 0;
  if (int32_t detail = CheckDescNameAndLayout(fileName, layoutType, &layout))
    return Fail(status, KDX_FAILED, detail);
  uint16_t commentLength = 0;
  if (commentText != nullptr) CheckedLength(commentText, kAccessRead, &commentLength);
  if (CommentRefused(commentText, commentLength))
    return Fail(status, KDX_FAILED, KDX_D_COMMENT_TOO_LONG);
  // The walk never passes 119 segments, so nothing beyond the largest
  // statistics buffer is read; keys that do not end by then are refused.
  SegmentWalk walk = layout == KDX_LAYOUT_FILE ? WalkFileSegments(statBuffer)
                                               : WalkKeySegments(statBuffer);
  if (!walk.complete) return Fail(status, KDX_FAILED, KDX_D_TOO_MANY);

  // Opening truncates an existing file, so every check that can refuse the call stands above this
  // line.
  FileHandle file = FileOpen(fileName, FileMode::kCreateWrite);
  if (file == kNoFile) return Fail(status, KDX_FAILED, KDX_D_TEXT_FILE);
  DescWriter writer(file, static_cast<const uint8_t*>(statBuffer),
                    static_cast<const uint8_t*>(acsSources), layout);
  int32_t detail = writer.Write(commentText, commentLength, walk.segments);
  bool closed = FileClose(file);
  // A close failure is reported only when the writing succeeded, so it never hides an earlier
  // detail.
  if (detail == 0 && !closed) detail = KDX_D_TEXT_FILE;
  return Fail(status, detail == 0 ? KDX_OK : KDX_FAILED, detail);
}

}  // namespace kdx
