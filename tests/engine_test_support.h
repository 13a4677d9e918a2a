// Helpers of the engine tests: building layout-1 statistics buffers and
// calling the engine on one position block.
#ifndef KDX_TESTS_ENGINE_TEST_SUPPORT_H_
#define KDX_TESTS_ENGINE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "kdxut32.h"
#include "rm_status.h"
#include "rmapi32.h"
#include "test_support.h"

namespace kdx {

struct SegDef {
  uint16_t position;
  uint16_t length;
  uint16_t flags = 0;
  uint8_t type = 0;
  uint8_t nullValue = 0;
  uint8_t keyNumber = 0;
  uint8_t acsNumber = 0;
  uint32_t uniqueCount = 0;
  uint16_t reserved = 0;
};

inline void PutSegment(uint8_t* e, const SegDef& s) {
  PutU16(e, KDX_SS_POSITION, s.position);
  PutU16(e, KDX_SS_LENGTH, s.length);
  PutU16(e, KDX_SS_KEY_FLAGS, s.flags);
  PutU32(e, KDX_SS_UNIQUE_COUNT, s.uniqueCount);
  PutU8(e, KDX_SS_EXTENDED_TYPE, s.type);
  PutU8(e, KDX_SS_NULL_VALUE, s.nullValue);
  PutU16(e, KDX_SS_RESERVED, s.reserved);
  PutU8(e, KDX_SS_KEY_NUMBER, s.keyNumber);
  PutU8(e, KDX_SS_ACS_NUMBER, s.acsNumber);
}

// FileSpec, the segments (a key ends at a segment without the segmented
// flag), then the ACS definitions.
inline std::vector<uint8_t> MakeLayout(uint16_t recordLength, uint16_t pageSize, uint16_t fileFlags,
                                       const std::vector<SegDef>& segs,
                                       const std::vector<std::vector<uint8_t>>& acs = {}) {
  std::vector<uint8_t> b(KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * segs.size() +
                         KDX_ACS_SIZE * acs.size());
  int keys = 0;
  for (const SegDef& s : segs)
    if (!(s.flags & KDX_KF_SEGMENTED)) ++keys;
  PutU16(b.data(), KDX_FS_RECORD_LENGTH, recordLength);
  PutU16(b.data(), KDX_FS_PAGE_SIZE, pageSize);
  PutU8(b.data(), KDX_FS_KEY_COUNT, static_cast<uint8_t>(keys));
  PutU16(b.data(), KDX_FS_FILE_FLAGS, fileFlags);
  for (size_t i = 0; i < segs.size(); ++i)
    PutSegment(b.data() + KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * i, segs[i]);
  size_t at = KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * segs.size();
  for (const auto& a : acs) {
    std::memcpy(&b[at], a.data(), a.size() < KDX_ACS_SIZE ? a.size() : KDX_ACS_SIZE);
    at += KDX_ACS_SIZE;
  }
  return b;
}

inline uint16_t RmCreate(const std::string& path, std::vector<uint8_t> layout,
                         uint8_t keyNumber = 0) {
  uint8_t block[128] = {};
  uint32_t n = static_cast<uint32_t>(layout.size());
  return RmCall(RM_OP_CREATE, block, layout.data(), &n, const_cast<char*>(path.c_str()), 255,
                keyNumber);
}

inline uint16_t RmCreateOwned(const std::string& path, const std::string& owner,
                              const std::vector<uint8_t>& layout) {
  std::vector<uint8_t> data(9, 0);
  std::memcpy(data.data(), owner.data(), owner.size() < 9 ? owner.size() : 9);
  data.insert(data.end(), layout.begin(), layout.end());
  uint8_t block[128] = {};
  uint32_t n = static_cast<uint32_t>(data.size());
  return RmCall(RM_OP_CREATE_OWNED, block, data.data(), &n, const_cast<char*>(path.c_str()), 255,
                0);
}

// One position block and the calls on it.
class RmFile {
 public:
  RmFile() { std::memset(block, 0, sizeof block); }
  ~RmFile() {
    if (open_) Close();
  }
  uint16_t Open(const std::string& path, const std::string& owner = "") {
    char area[9] = {};
    std::memcpy(area, owner.data(), owner.size() < 9 ? owner.size() : 9);
    uint32_t n = 9;
    uint16_t st = RmCall(RM_OP_OPEN, block, area, &n, const_cast<char*>(path.c_str()), 255, 0);
    open_ = st == 0;
    return st;
  }
  uint16_t Close() {
    open_ = false;
    return RmCall(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 255, 0);
  }
  uint16_t Insert(const std::vector<uint8_t>& rec, uint8_t keyNumber = 0) {
    std::vector<uint8_t> copy = rec;
    uint32_t n = static_cast<uint32_t>(copy.size());
    return RmCall(RM_OP_INSERT, block, copy.data(), &n, key, 255, keyNumber);
  }
  uint16_t Insert(const std::string& rec, uint8_t keyNumber = 0) {
    return Insert(std::vector<uint8_t>(rec.begin(), rec.end()), keyNumber);
  }
  // A read into a buffer of `room` bytes; `out` gets what was returned.
  uint16_t Read(uint16_t op, uint8_t keyNumber, std::vector<uint8_t>* out, uint32_t room = 60000) {
    out->assign(room, 0);
    uint32_t n = room;
    uint16_t st = RmCall(op, block, out->data(), &n, key, 255, keyNumber);
    out->resize(n <= room ? n : room);
    return st;
  }
  uint32_t Position() {
    uint8_t p[4] = {};
    uint32_t n = 4;
    uint16_t st = RmCall(RM_OP_GET_POSITION, block, p, &n, nullptr, 255, 0);
    return st == 0 ? GetU32(p, 0) : 0;
  }
  // Every record in the order of a key (or physically with 255).
  std::vector<std::string> All(uint8_t keyNumber) {
    std::vector<std::string> all;
    std::vector<uint8_t> r;
    bool physical = keyNumber == 255;
    uint16_t st = Read(physical ? RM_OP_STEP_FIRST : RM_OP_GET_FIRST, keyNumber, &r);
    while (st == 0) {
      // A walk that does not move on fails, and does not hang the test.
      if (all.size() >= kMaxWalk) {
        ADD_FAILURE() << "the walk does not end";
        break;
      }
      all.emplace_back(r.begin(), r.end());
      st = Read(physical ? RM_OP_STEP_NEXT : RM_OP_GET_NEXT, keyNumber, &r);
    }
    last = st;
    return all;
  }
  std::vector<uint8_t> Stat(uint32_t room = 33455) {
    std::vector<uint8_t> s(room, 0);
    uint32_t n = room;
    last = RmCall(RM_OP_STAT, block, s.data(), &n, key, 255, 255);
    s.resize(n);
    return s;
  }

  static constexpr size_t kMaxWalk = 5000000;  // more records than any test writes
  uint8_t block[128];
  uint8_t key[256] = {};
  uint16_t last = 0;

 private:
  bool open_ = false;
};

// Writes `bad` to `path`, opens it and walks it through each key of `walks`
// (255: physically): every failure is status 14 (damage found), 22 is the
// only other answer a walk may end with, and the file stays byte for byte.
// True when 14 was met.
inline bool OpenAndWalkDamaged(const std::string& path, const std::vector<uint8_t>& bad,
                               std::initializer_list<uint8_t> walks) {
  WriteAll(path, bad);
  bool damaged = false;
  {
    RmFile f;
    uint16_t st = f.Open(path);
    EXPECT_TRUE(st == 0 || st == RM_STATUS_FILE_DAMAGED) << st;
    damaged = st == RM_STATUS_FILE_DAMAGED;
    for (uint8_t key : walks) {
      if (st != 0) break;
      f.All(key);
      EXPECT_TRUE(f.last == RM_STATUS_END_OF_FILE || f.last == RM_STATUS_FILE_DAMAGED ||
                  f.last == RM_STATUS_RECORD_TOO_LONG)
          << f.last;
      damaged = damaged || f.last == RM_STATUS_FILE_DAMAGED;
    }
  }
  EXPECT_EQ(ReadAll(path), bad);
  return damaged;
}

}  // namespace kdx

#endif  // KDX_TESTS_ENGINE_TEST_SUPPORT_H_
