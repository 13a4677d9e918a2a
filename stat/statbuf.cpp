// Derived values of the statistics buffer and the type name table.
#include "stat/statbuf.h"

#include "frame/bytes.h"

namespace kdx {

namespace {

// Derives what no single field of the packed statistics holds, such as the number of segments or a
// segment's effective type and its name. Segments are counted by stepping over entries until one
// lacks KDX_KF_SEGMENTED, and that count is what locates the data behind them. The functions keep
// no state between calls.
const char* const kTypeNames[kTypeNameCount] = {
    "String ",  "Integer ", "Float ",   "Date ",     "Time ",    "Decimal ", "Money ",
    "Logical ", "Numeric ", "Bfloat ",  "Lstring ",  "Zstring ", "?? ",      "?? ",
    "Unsigned ", "AutoInc ", "?? ",     "Sts ",      "Nsa ",     "?? ",
};

}  // namespace

SegmentWalk WalkFileSegments(const void* statBuffer) {
  unsigned keys = GetU8(statBuffer, KDX_FS_KEY_COUNT);
  SegmentWalk walk{0, keys == 0};
  unsigned keysDone = 0;
  // Two keys whose entries are segmented, last, last give 3 segments.
  while (keysDone < keys && walk.segments < KDX_MAX_SEGMENTS) {
    uint16_t flags = GetU16(statBuffer, SegmentOffsetFile(walk.segments) + KDX_SS_KEY_FLAGS);
    ++walk.segments;
    if ((flags & KDX_KF_SEGMENTED) == 0) ++keysDone;
  }
  // Compares keys, not segments, so a last key that ends exactly at the limit is still complete.
  walk.complete = keysDone == keys;
  return walk;
}

SegmentWalk WalkKeySegments(const void* keySegments) {
  SegmentWalk walk{0, false};
  while (walk.segments < KDX_MAX_SEGMENTS) {
    uint16_t flags = GetU16(keySegments, SegmentOffsetKey(walk.segments) + KDX_SS_KEY_FLAGS);
    ++walk.segments;
    if ((flags & KDX_KF_SEGMENTED) == 0) {
      walk.complete = true;
      break;
    }
  }
  return walk;
}

unsigned EffectiveType(const void* seg) {
  uint16_t flags = GetU16(seg, KDX_SS_KEY_FLAGS);
  // Tested first, so an extended type wins over the binary flag.
  if (flags & KDX_KF_EXTENDED_TYPE) return GetU8(seg, KDX_SS_EXTENDED_TYPE);
  if (flags & KDX_KF_BINARY) return KDX_TYPE_UNSIGNED;
  return KDX_TYPE_STRING;
}

const char* TypeName(unsigned code) {
  return kTypeNames[code < kTypeNameCount ? code : kUnknownTypeCode];
}

unsigned ThresholdPercent(uint16_t fileFlags) {
  bool ten = (fileFlags & KDX_FF_THRESHOLD_10) != 0;
  bool twenty = (fileFlags & KDX_FF_THRESHOLD_20) != 0;
  // The pair has to be tested before the single flags, which would otherwise hide the 30.
  if (ten && twenty) return 30;
  if (twenty) return 20;
  if (ten) return 10;
  return 5;
}

uint8_t InsertKeyNumber(const void* statBuffer) {
  if (GetU8(statBuffer, KDX_FS_FILE_VERSION) >= 0x60 && GetU8(statBuffer, KDX_FS_KEY_COUNT) != 0)
    return GetU8(statBuffer, SegmentOffsetFile(0) + KDX_SS_KEY_NUMBER);
  return 0;
}

}  // namespace kdx
