// The key of an external index file: the creation layout built from a data
// file's statistics and the caller's key segments, and the index record
// assembled from one data record (its 4-byte position, then the bytes of
// each segment in the caller's order).
#ifndef KDX_INDEX_INDEX_KEY_H_
#define KDX_INDEX_INDEX_KEY_H_

#include <cstddef>
#include <cstdint>

#include "kdxut32.h"

namespace kdx {

// The record buffer and the index record area: a key reads no byte of a
// data record beyond the first 4088, and an index record is at most 4088
// bytes (the position and at most 4084 key bytes).
constexpr uint16_t kIndexAreaSize = 4088;
constexpr uint16_t kIndexPositionSize = 4;
constexpr uint16_t kFirstPageSize = 512;
constexpr uint16_t kLastPageSize = 4096;
constexpr uint16_t kPageStep = 512;

// What the insertion run needs of the key, noted while the layout is built.
struct IndexKey {
  unsigned segments = 0;
  uint16_t recordPositions[KDX_MAX_SEGMENTS] = {};  // 1-based, in the data record
  uint16_t lengths[KDX_MAX_SEGMENTS] = {};
  uint16_t recordLength = 0;  // the index record's length L
  bool alternate = false;     // a segment uses the ACS that follows the key
};

enum class LayoutOutcome {
  kBuilt,
  kTooManySegments,  // 119 entries and the 119th still says another follows
  kOutOfBounds,      // a segment at position 0 or reaching past byte 4088, or
                     // more than 4084 key bytes
};

// Turns `creation` (a data file's statistics, whole-file layout) into the
// creation layout of the index file over `keySegments` (one-key layout,
// followed by one ACS definition when a segment is alternate): the caller's
// entries from offset 16, re-positioned from 5 with key number 0, the ACS
// definition after them, record length L, page size 512, one key, no file
// flags. The other FileSpec fields stay as the statistics gave them.
LayoutOutcome BuildIndexLayout(uint8_t* creation, const uint8_t* keySegments, IndexKey* key);

// Length of the create call's data: the FileSpec, the entries and room for
// one ACS definition, whether or not one is present.
inline uint16_t CreateLength(const IndexKey& key) {
  return static_cast<uint16_t>(KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * key.segments +
                               KDX_ACS_SIZE);
}

// Writes the index record of a data record of which `recordBytes` bytes
// were read into `record` (at most kIndexAreaSize) into `out`
// (key.recordLength bytes). Key bytes past the end of the bytes read are
// zeros.
void AssembleIndexRecord(const IndexKey& key, uint32_t position, const uint8_t* record,
                         uint16_t recordBytes, uint8_t* out);

}  // namespace kdx

#endif  // KDX_INDEX_INDEX_KEY_H_
