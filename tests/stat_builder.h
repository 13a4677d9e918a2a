// Statistics buffers for tests, built field by field through the byte
// helpers: a whole-file buffer exactly as long as its contents, or the
// segments of one key alone, so that a read past them shows under the
// sanitizers.
#ifndef KDX_TESTS_STAT_BUILDER_H_
#define KDX_TESTS_STAT_BUILDER_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdx {
namespace fixture {

struct File {
  uint16_t recordLength, pageSize;
  uint8_t version;
  uint32_t recordCount;
  uint16_t flags;
  uint8_t duplicatePointers;
  uint16_t preallocation;
};

struct Segment {
  uint16_t position, length, flags;
  uint32_t unique;
  uint8_t type, nullValue, keyNumber, acs;
};

using Acs = std::vector<uint8_t>;  // 265 bytes

inline Acs TableAcs(const char name[8]) {
  Acs a(KDX_ACS_SIZE, 'Z');  // the table follows the name without a NUL
  a[KDX_ACS_KIND] = KDX_ACS_KIND_TABLE;
  std::memcpy(&a[KDX_ACS_NAME], name, 8);
  return a;
}

inline Acs InternationalAcs(uint16_t country, uint16_t codePage) {
  Acs a(KDX_ACS_SIZE, 0x33);
  a[KDX_ACS_KIND] = KDX_ACS_KIND_INTERNATIONAL;
  PutU16(a.data(), KDX_ACS_COUNTRY_ID, country);
  PutU16(a.data(), KDX_ACS_CODE_PAGE_ID, codePage);
  return a;
}

// A whole-file buffer exactly as long as its contents, so that a read past
// them shows under the sanitizers. keyCount counts the segments without
// the segmented flag.
inline std::vector<uint8_t> Build(const File& f, const std::vector<Segment>& segs,
                                  const std::vector<Acs>& acs = {}) {
  std::vector<uint8_t> b(KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * segs.size() +
                         KDX_ACS_SIZE * acs.size());
  uint8_t* p = b.data();
  uint8_t keys = 0;
  for (const Segment& s : segs)
    if ((s.flags & KDX_KF_SEGMENTED) == 0) ++keys;
  PutU16(p, KDX_FS_RECORD_LENGTH, f.recordLength);
  PutU16(p, KDX_FS_PAGE_SIZE, f.pageSize);
  PutU8(p, KDX_FS_KEY_COUNT, keys);
  PutU8(p, KDX_FS_FILE_VERSION, f.version);
  PutU32(p, KDX_FS_RECORD_COUNT, f.recordCount);
  PutU16(p, KDX_FS_FILE_FLAGS, f.flags);
  PutU8(p, KDX_FS_DUPLICATE_POINTERS, f.duplicatePointers);
  PutU16(p, KDX_FS_PREALLOCATION, f.preallocation);
  size_t off = KDX_FILE_SPEC_SIZE;
  for (const Segment& s : segs) {
    PutU16(p, off + KDX_SS_POSITION, s.position);
    PutU16(p, off + KDX_SS_LENGTH, s.length);
    PutU16(p, off + KDX_SS_KEY_FLAGS, s.flags);
    PutU32(p, off + KDX_SS_UNIQUE_COUNT, s.unique);
    PutU8(p, off + KDX_SS_EXTENDED_TYPE, s.type);
    PutU8(p, off + KDX_SS_NULL_VALUE, s.nullValue);
    PutU8(p, off + KDX_SS_KEY_NUMBER, s.keyNumber);
    PutU8(p, off + KDX_SS_ACS_NUMBER, s.acs);
    off += KDX_SEGMENT_SPEC_SIZE;
  }
  for (const Acs& a : acs) {
    std::memcpy(p + off, a.data(), KDX_ACS_SIZE);
    off += KDX_ACS_SIZE;
  }
  return b;
}

// The segments of one key, as the one-key layout holds them.
inline std::vector<uint8_t> BuildKey(const std::vector<Segment>& segs) {
  std::vector<uint8_t> b = Build({0, 0, 0, 0, 0, 0, 0}, segs);
  b.erase(b.begin(), b.begin() + KDX_FILE_SPEC_SIZE);
  return b;
}

}  // namespace fixture
}  // namespace kdx

#endif  // KDX_TESTS_STAT_BUILDER_H_
