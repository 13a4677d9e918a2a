// Building the index file's creation layout and assembling index records.
#include "index/index_key.h"

#include <cstring>

#include "frame/bytes.h"
#include "stat/statbuf.h"

namespace kdx {

// Turns the caller's key description into an index file's creation layout, then data records into
// matching index records. BuildIndexLayout rewrites the statistics in place and saves each
// segment's original position and length in the IndexKey, since the layout keeps only the new
// positions. AssembleIndexRecord reads those saved values, so it needs a key whose build returned
// kBuilt; after kOutOfBounds both layout and key may be partly changed.
LayoutOutcome BuildIndexLayout(uint8_t* creation, const uint8_t* keySegments, IndexKey* key) {
  SegmentWalk walk = WalkKeySegments(keySegments);
  if (!walk.complete) return LayoutOutcome::kTooManySegments;
  key->segments = walk.segments;

  size_t entries = KDX_SEGMENT_SPEC_SIZE * walk.segments;
  std::memcpy(creation + SegmentOffsetFile(0), keySegments + SegmentOffsetKey(0), entries);
  key->alternate = false;
  for (unsigned i = 0; i < walk.segments; ++i)
    if (GetU16(keySegments, SegmentOffsetKey(i) + KDX_SS_KEY_FLAGS) & KDX_KF_ALTERNATE)
      key->alternate = true;
  if (key->alternate)
    std::memcpy(creation + AcsOffsetFile(walk.segments), keySegments + AcsOffsetKey(walk.segments),
                KDX_ACS_SIZE);

  // The sum is taken wide: 119 segments of up to 65535 bytes would wrap
  // the 16-bit record length.
  uint32_t recordLength = kIndexPositionSize;
  for (unsigned i = 0; i < walk.segments; ++i) {
    uint8_t* seg = creation + SegmentOffsetFile(i);
    uint16_t position = GetU16(seg, KDX_SS_POSITION);
    uint16_t length = GetU16(seg, KDX_SS_LENGTH);
    // Zero is tested first because 0 - 1u plus the length would wrap to a small number and pass.
    // Position 4080 with length 9 ends at byte 4088 and is accepted; length 10 is refused.
    if (position == 0 || position - 1u + length > kIndexAreaSize) return LayoutOutcome::kOutOfBounds;
    key->recordPositions[i] = position;
    key->lengths[i] = length;
    // Segments of lengths 10 and 6 land at positions 5 and 15, giving a record length of 20.
    PutU16(seg, KDX_SS_POSITION, static_cast<uint16_t>(recordLength + 1));
    PutU8(seg, KDX_SS_KEY_NUMBER, 0);
    recordLength += length;
    if (recordLength > kIndexAreaSize) return LayoutOutcome::kOutOfBounds;
  }
  key->recordLength = static_cast<uint16_t>(recordLength);

  PutU16(creation, KDX_FS_RECORD_LENGTH, key->recordLength);
  PutU16(creation, KDX_FS_PAGE_SIZE, kFirstPageSize);
  PutU8(creation, KDX_FS_KEY_COUNT, 1);
  // Clears the data file's own flags, key-only among them, which SetUp has to read before this
  // point.
  PutU16(creation, KDX_FS_FILE_FLAGS, 0);
  return LayoutOutcome::kBuilt;
}

void AssembleIndexRecord(const IndexKey& key, uint32_t position, const uint8_t* record,
                         uint16_t recordBytes, uint8_t* out) {
  PutU32(out, 0, position);
  uint8_t* at = out + kIndexPositionSize;
  for (unsigned i = 0; i < key.segments; ++i) {
    size_t from = key.recordPositions[i] - 1u;
    size_t length = key.lengths[i];
    // For a segment at position 11 with length 8 and 14 bytes read, 4 bytes are copied and 4
    // zeroed.
    size_t present = recordBytes > from ? recordBytes - from : 0;
    if (present > length) present = length;
    std::memcpy(at, record + from, present);
    std::memset(at + present, 0, length - present);
    at += length;
  }
}

}  // namespace kdx
