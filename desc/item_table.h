// The items of description files, in the fixed order of their groups:
// each one's keyword=value format, the kind of its value and, for a
// required item, the detail of its absence. The reader matches tokens
// against these formats (scanf-style); the writer emits items through the
// same strings (printf-style), so both always agree on every keyword. The
// group lists at the end are the one list of keywords: the keyword check
// and kdxutil's messages (the fixed order, the nearest keyword) read it.
#ifndef KDX_DESC_ITEM_TABLE_H_
#define KDX_DESC_ITEM_TABLE_H_

#include <cstdint>

#include "desc/acs_clause.h"
#include "desc/items.h"
#include "kdxut32.h"

namespace kdx {
namespace items {

// ---- File-level group ------------------------------------------------------
inline constexpr Item kRecord = {"record=%hu ", ValueKind::kUnsigned, KDX_D_RECORD};
inline constexpr Item kVariable = {"variable=%s ", ValueKind::kWord, KDX_D_VARIABLE};
inline constexpr Item kDupkey = {"dupkey=%hu ", ValueKind::kUnsigned, 0};
inline constexpr Item kTruncate = {"truncate=%s ", ValueKind::kWord, 0};
inline constexpr Item kCompress = {"compress=%s ", ValueKind::kWord, 0};
inline constexpr Item kKey = {"key=%hu ", ValueKind::kUnsigned, KDX_D_KEY};
inline constexpr Item kPage = {"page=%hu ", ValueKind::kUnsigned, KDX_D_PAGE};
inline constexpr Item kAllocation = {"allocation=%hu ", ValueKind::kUnsigned, 0};
inline constexpr Item kReplace = {"replace=%s ", ValueKind::kWord, 0};
inline constexpr Item kData = {"data=%s ", ValueKind::kWord, 0};
inline constexpr Item kThreshold = {"fthreshold=%hu ", ValueKind::kUnsigned, 0};
inline constexpr Item kHuge = {"huge=%s ", ValueKind::kWord, 0};
inline constexpr Item kVats = {"vats=%s ", ValueKind::kWord, 0};
inline constexpr Item kBalance = {"balance=%s ", ValueKind::kWord, 0};
inline constexpr Item kUseKeyNumbers = {"usekeynum=%s", ValueKind::kWord, 0};

// ---- Segment group -----------------------------------------------------------
inline constexpr Item kKeyNumber = {"keynum=%hu ", ValueKind::kUnsigned, 0};
inline constexpr Item kPosition = {"position=%hu ", ValueKind::kUnsigned, KDX_D_POSITION};
inline constexpr Item kLength = {"length=%hu ", ValueKind::kUnsigned, KDX_D_LENGTH};
inline constexpr Item kDuplicates = {"duplicates=%s ", ValueKind::kWord, KDX_D_DUPLICATES};
inline constexpr Item kModifiable = {"modifiable=%s ", ValueKind::kWord, KDX_D_MODIFIABLE};
inline constexpr Item kType = {"type=%s ", ValueKind::kWord, KDX_D_TYPE};
inline constexpr Item kManual = {"manual=%s ", ValueKind::kWord, 0};
inline constexpr Item kNull = {"null=%s ", ValueKind::kWord, 0};
inline constexpr Item kNullKey = {"nullkey=%s ", ValueKind::kWord, 0};
inline constexpr Item kValueOptional = {"value=%hx ", ValueKind::kHex, 0};
inline constexpr Item kValueRequired = {"value=%hx ", ValueKind::kHex, KDX_D_VALUE};
inline constexpr Item kSegment = {"segment=%s ", ValueKind::kWord, KDX_D_SEGMENT};

// The optional yes/no items between "type=" and "manual=", in order, with
// the key flag each one sets.
struct FlagItem {
  Item item;
  uint16_t flag;
};
inline constexpr FlagItem kSegmentFlags[] = {
    {{"descending=%s ", ValueKind::kWord, 0}, KDX_KF_DESCENDING},
    {{"alternate=%s ", ValueKind::kWord, 0}, KDX_KF_ALTERNATE},
    {{"caseinsensitive=%s ", ValueKind::kWord, 0}, KDX_KF_CASE_OR_ACS_NUMBER},
    {{"repeatdup=%s ", ValueKind::kWord, 0}, KDX_KF_REPEAT_DUPLICATES},
};

// ---- The groups, in their fixed order ----------------------------------------
// `alias` is a second spelling of the same place ("vats=" of "huge=").
struct ItemPlace {
  const Item* item;
  const Item* alias;
};
inline constexpr ItemPlace kFileGroup[] = {
    {&kRecord, nullptr},   {&kVariable, nullptr},   {&kDupkey, nullptr},  {&kTruncate, nullptr},
    {&kCompress, nullptr}, {&kKey, nullptr},        {&kPage, nullptr},    {&kAllocation, nullptr},
    {&kReplace, nullptr},  {&kData, nullptr},       {&kThreshold, nullptr}, {&kHuge, &kVats},
    {&kBalance, nullptr},  {&kUseKeyNumbers, nullptr},
};
inline constexpr ItemPlace kSegmentGroup[] = {
    {&kKeyNumber, nullptr},  {&kPosition, nullptr},   {&kLength, nullptr},
    {&kDuplicates, nullptr}, {&kModifiable, nullptr}, {&kType, nullptr},
    {&kSegmentFlags[0].item, nullptr}, {&kSegmentFlags[1].item, nullptr},
    {&kSegmentFlags[2].item, nullptr}, {&kSegmentFlags[3].item, nullptr},
    {&kManual, nullptr},     {&kNull, nullptr},       {&kNullKey, nullptr},
    {&kValueOptional, nullptr}, {&kSegment, nullptr},
};
// The ACS clause is read straight from the text, not as items, but its
// keywords are keywords all the same.
inline constexpr const char* kAcsFormats[] = {kAcsNameFormat, kAcsCountryFormat,
                                              kAcsCodePageFormat};

// The words "nullkey=" takes for the two null key kinds, and the yes/no
// words the writer emits.
inline constexpr char kAllSegments[] = "allsegs";
inline constexpr char kAnySegment[] = "anyseg";
inline constexpr char kYes[] = "y";
inline constexpr char kNo[] = "n";

}  // namespace items
}  // namespace kdx

#endif  // KDX_DESC_ITEM_TABLE_H_
