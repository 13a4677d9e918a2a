// Statistics buffer derived values: segment walks, ACS start, effective
// type, type names, threshold, insert key number.
#include <gtest/gtest.h>

#include <vector>

#include "frame/bytes.h"
#include "stat/statbuf.h"

namespace kdx {
namespace {

// Checks the statistics buffer readers against buffers filled in by hand. FileBuffer starts from
// zeros and sets just the key count and each segment's flags, so a test can make the two disagree
// and see which one ends the walk. The walks return a segment count and a complete flag, and that
// count gives the offset of the ACS area. The remaining tests poke single fields and check the
// type, threshold and key number derived from them.
std::vector<uint8_t> FileBuffer(uint8_t keys, std::vector<uint16_t> segFlags) {
  std::vector<uint8_t> b(KDX_STAT_BUFFER_SIZE, 0);
  PutU8(b.data(), KDX_FS_KEY_COUNT, keys);
  for (size_t i = 0; i < segFlags.size(); ++i)
    PutU16(b.data(), SegmentOffsetFile(static_cast<unsigned>(i)) + KDX_SS_KEY_FLAGS, segFlags[i]);
  return b;
}

// Flag 0x10 says the key goes on in the next entry. With two keys, entries 0 to 2 form the first
// and entry 3 the second, so the ACS area starts at 16 + 4 * 16 = 80.
TEST(StatBuffer, FileWalkCountsSegmentsOfKeyCountKeys) {
  auto none = FileBuffer(0, {});
  EXPECT_EQ(WalkFileSegments(none.data()).segments, 0u);
  EXPECT_EQ(AcsOffsetFile(0), 16u);
  // Key 1 of three segments, key 2 of one; a trailing entry is ignored.
  auto b = FileBuffer(2, {0x10, 0x10, 0, 0, 0x10});
  SegmentWalk w = WalkFileSegments(b.data());
  EXPECT_EQ(w.segments, 4u);
  EXPECT_TRUE(w.complete);
  EXPECT_EQ(AcsOffsetFile(w.segments), 16u + 64u);
}

TEST(StatBuffer, WalksStopAt119Segments) {
  // No entry ends a key here, so the limit alone stops the walk and complete stays false.
  auto b = FileBuffer(5, std::vector<uint16_t>(200, 0x10));
  SegmentWalk w = WalkFileSegments(b.data());
  EXPECT_EQ(w.segments, 119u);
  EXPECT_FALSE(w.complete);
  std::vector<uint8_t> key(119 * 16, 0);
  for (unsigned i = 0; i < 119; ++i) PutU16(key.data(), i * 16 + KDX_SS_KEY_FLAGS, 0x10);
  w = WalkKeySegments(key.data());
  EXPECT_EQ(w.segments, 119u);
  EXPECT_FALSE(w.complete);
  // The key now ends exactly on the last permitted entry: the count is still 119, and complete
  // alone tells this from a cut-off walk.
  PutU16(key.data(), 118 * 16 + KDX_SS_KEY_FLAGS, 0);
  w = WalkKeySegments(key.data());
  EXPECT_EQ(w.segments, 119u);
  EXPECT_TRUE(w.complete);
  PutU16(key.data(), 2 * 16 + KDX_SS_KEY_FLAGS, 0);
  EXPECT_EQ(WalkKeySegments(key.data()).segments, 3u);
  EXPECT_EQ(AcsOffsetKey(3), 48u);
}

TEST(StatBuffer, EffectiveTypeAndNames) {
  uint8_t seg[16] = {};
  EXPECT_EQ(EffectiveType(seg), 0u);
  PutU16(seg, KDX_SS_KEY_FLAGS, KDX_KF_BINARY);
  EXPECT_EQ(EffectiveType(seg), 14u);
  // With this flag the type byte decides; the binary case above gave 14 while that byte was zero.
  PutU16(seg, KDX_SS_KEY_FLAGS, KDX_KF_EXTENDED_TYPE);
  PutU8(seg, KDX_SS_EXTENDED_TYPE, 14);
  EXPECT_EQ(EffectiveType(seg), 14u);
  EXPECT_STREQ(TypeName(EffectiveType(seg)), "Unsigned ");
  EXPECT_STREQ(TypeName(0), "String ");
  EXPECT_STREQ(TypeName(12), "?? ");
  EXPECT_STREQ(TypeName(15), "AutoInc ");
  EXPECT_STREQ(TypeName(18), "Nsa ");
  EXPECT_STREQ(TypeName(19), "?? ");
  EXPECT_STREQ(TypeName(255), "?? ");
}

TEST(StatBuffer, ThresholdPairAndInsertKeyNumber) {
  EXPECT_EQ(ThresholdPercent(0), 5u);
  EXPECT_EQ(ThresholdPercent(0x40), 10u);
  EXPECT_EQ(ThresholdPercent(0x80), 20u);
  EXPECT_EQ(ThresholdPercent(0xC0), 30u);
  auto b = FileBuffer(1, {0});
  // Byte 30 lies in the first segment entry, 16 + 14. It counts from version 0x60 on; at 0x5F, or
  // with no keys, the result is 0 although the byte still holds 7.
  PutU8(b.data(), 30, 7);
  PutU8(b.data(), KDX_FS_FILE_VERSION, 0x60);
  EXPECT_EQ(InsertKeyNumber(b.data()), 7);
  PutU8(b.data(), KDX_FS_FILE_VERSION, 0x5F);
  EXPECT_EQ(InsertKeyNumber(b.data()), 0);
  PutU8(b.data(), KDX_FS_FILE_VERSION, 0xFF);
  PutU8(b.data(), KDX_FS_KEY_COUNT, 0);
  EXPECT_EQ(InsertKeyNumber(b.data()), 0);
}

}  // namespace
}  // namespace kdx
