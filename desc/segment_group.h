// The segment group of a description: the items of each key segment, in
// their fixed order, and the ACS clause after each alternate
// segment.
#ifndef KDX_DESC_SEGMENT_GROUP_H_
#define KDX_DESC_SEGMENT_GROUP_H_

#include <cstddef>
#include <cstdint>

#include "desc/acs_list.h"
#include "desc/token_reader.h"
#include "kdxut32.h"

namespace kdx {

// ACS number that marks an alternate segment without an ACS clause of
// its own until it is resolved.
constexpr uint8_t kPendingAcs = 254;

struct SegmentRun {
  uint8_t* first;        // the first SegmentSpec in the statistics buffer
  unsigned keys;         // keys to read
  unsigned segments;     // segments read
  unsigned keysDone;     // keys complete
  bool usesAcs;          // some segment is alternate
  bool pending[KDX_MAX_SEGMENTS];  // alternate segments still without an ACS
  int16_t segmentNumber;  // 1-based number of the segment being read
};

// Reads segments until `run->keys` keys are complete or 119 segments have
// been read. Returns 0 or the detail of the first failure.
int32_t ReadSegmentGroup(TokenCursor* tokens, AcsList* acs, SegmentRun* run);

// Reads one ACS clause at the file's position and adds it to the
// list. *number receives the entry's number, or kPendingAcs when there is
// no ACS clause there. `d` (may be null) notes a clause that fails and the
// clause that makes each new entry.
int32_t ReadAcsIntoList(TextReader* reader, AcsList* acs, uint8_t* number, DescDiagnostics* d);

}  // namespace kdx

#endif  // KDX_DESC_SEGMENT_GROUP_H_
