// The statistics buffer: derived values over the packed layouts (field
// offsets and flag bits are the KDX_FS_/KDX_SS_/KDX_ACS_ names of the public
// header), and the extended type name table shared by the report, the
// description reader and the description writer.
//
// Every walk here is bounded: it never passes 119 segments, so it never
// reads beyond the 33455 bytes that any statistics buffer may occupy.
#ifndef KDX_STAT_STATBUF_H_
#define KDX_STAT_STATBUF_H_

#include <cstddef>
#include <cstdint>

#include "kdxut32.h"

namespace kdx {

// Offset of the first SegmentSpec in each layout.
constexpr size_t kSegmentsOffsetFile = KDX_FILE_SPEC_SIZE;
constexpr size_t kSegmentsOffsetKey = 0;

// Result of a segment walk.
struct SegmentWalk {
  unsigned segments;  // segments passed, at most 119
  bool complete;      // every key ended within those segments
};

// Whole-file layout: walks the segments from offset 16 until keyCount keys
// have ended (a key ends at an entry without KDX_KF_SEGMENTED), stopping at
// 119 segments whatever the buffer holds.
SegmentWalk WalkFileSegments(const void* statBuffer);

// One-key layout: walks from offset 0 until the first entry without
// KDX_KF_SEGMENTED, stopping at 119 segments.
SegmentWalk WalkKeySegments(const void* keySegments);

// Start of the ACS definitions after `segments` segments.
inline size_t AcsOffsetFile(unsigned segments) { return KDX_FILE_SPEC_SIZE + 16u * segments; }
inline size_t AcsOffsetKey(unsigned segments) { return 16u * segments; }

// Offset of segment i (0-based) in each layout.
inline size_t SegmentOffsetFile(unsigned i) { return KDX_FILE_SPEC_SIZE + 16u * i; }
inline size_t SegmentOffsetKey(unsigned i) { return 16u * i; }

// The effective type of the segment at `seg`: extendedType with
// KDX_KF_EXTENDED_TYPE, else 14 (Unsigned) with KDX_KF_BINARY, else 0.
unsigned EffectiveType(const void* seg);

// The type name table: 20 entries, each with one trailing blank.
constexpr unsigned kTypeNameCount = 20;
constexpr unsigned kUnknownTypeCode = 19;
// Name of type `code`; any code of 19 or above gives entry 19, "?? ".
const char* TypeName(unsigned code);

// The free-space threshold percentage coded by the file flag pair.
unsigned ThresholdPercent(uint16_t fileFlags);

// Key number that inserts use for a data file with these statistics: the
// first segment's keyNumber when the version is 6.0 or later and there are
// keys, else 0.
uint8_t InsertKeyNumber(const void* statBuffer);

}  // namespace kdx

#endif  // KDX_STAT_STATBUF_H_
