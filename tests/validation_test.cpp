// Argument validation of the six operations: order, result and detail,
// and that a refused call creates no file and calls no callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/operations.h"
#include "test_support.h"

namespace kdx {
namespace {

// Bumped only by Counting. Tests that pass that callback set it to 0 first and expect it still to
// be 0 after the refused call.
int g_calls = 0;
int16_t KDX_API Counting(uint32_t, uint32_t) { return ++g_calls, 0; }

// One string, two roles: Save and Load refuse it as a file name, while the Index test passes it as
// an owner name that must not be refused for its length.
const std::string kLong255(255, 'n');
const std::string kLong254(254, 'n');
const std::string kOwner9 = "ownername";  // 9 characters

// What one call leaves behind: the returned code and the value written through the status pointer.
struct Outcome {
  uint16_t result;
  int32_t detail;
};

// Preloaded into every status variable. It equals none of the expected details, so a refusal that
// forgot to write its detail would fail the comparison.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// With no status to write to, the return value alone has to carry the error. StatToReport and
// DescToStat take no callback, so the final count covers the other four operations.
TEST(Validation, NullStatusGives4066FromEveryOperation) {
  std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, 0);
  g_calls = 0;
  EXPECT_EQ(StatToReport(stat.data(), "d", "r", nullptr), KDX_BAD_STATUS_POINTER);
  EXPECT_EQ(DescToStat(stat.data(), nullptr, nullptr, "d", 1, nullptr, nullptr),
            KDX_BAD_STATUS_POINTER);
  EXPECT_EQ(Save("d", "s", nullptr, 0xFFFF, nullptr, nullptr, 1, nullptr, Counting, 0),
            KDX_BAD_STATUS_POINTER);
  EXPECT_EQ(Load("s", "d", nullptr, 1, nullptr, Counting, 0), KDX_BAD_STATUS_POINTER);
  EXPECT_EQ(Copy("a", "b", nullptr, nullptr, 0xFFFF, 1, nullptr, Counting, 0),
            KDX_BAD_STATUS_POINTER);
  EXPECT_EQ(Index("a", "b", stat.data(), nullptr, 1, nullptr, Counting, 0),
            KDX_BAD_STATUS_POINTER);
  EXPECT_EQ(g_calls, 0);
}

TEST(Validation, ReportChecksInOrder) {
  std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, 0);
  std::vector<uint8_t> tooMany(stat);
  // Only the key-count byte differs from the all-zero buffer, so this byte alone must bring about
  // 4037.
  tooMany[KDX_FS_KEY_COUNT] = 120;
  TempDir dir;
  std::string report = dir.Path("report.txt");
  // Rows with two faults fix the order. Both pointers null gives 4028, so the buffer is checked
  // before the name; too many keys with a null name gives 4038, so the name is checked before the
  // key count.
  struct Case {
    const void* stat;
    const char* name;
    Outcome want;
  } cases[] = {
      {nullptr, nullptr, {4004, 4028}},
      {stat.data(), nullptr, {4004, 4038}},
      {tooMany.data(), report.c_str(), {4004, 4037}},
      {tooMany.data(), nullptr, {4004, 4038}},
  };
  for (const Case& c : cases) {
    int32_t status = kUntouched;
    EXPECT_EQ(StatToReport(c.stat, "d", c.name, &status), c.want.result);
    EXPECT_EQ(status, c.want.detail);
  }
  // Only the third row passes this path, and its refusal must come before the report is created.
  EXPECT_FALSE(FileExists(report));
}

TEST(Validation, DescriptionReaderChecksInOrder) {
  std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, 0);
  std::vector<char> comment(KDX_COMMENT_BUFFER_SIZE, 0);
  // The first two rows also carry layout 0, which the third row shows is refused with 4027;
  // getting 4028 and 4029 instead proves that the pointers are checked first. The last value has 3
  // in its low half, so it has to be refused whether or not the upper half is read.
  struct Case {
    void* stat;
    const char* name;
    uint32_t layout;
    Outcome want;
  } cases[] = {
      {nullptr, nullptr, 0, {4004, 4028}},
      {stat.data(), nullptr, 0, {4004, 4029}},
      {stat.data(), "x.desc", 0, {4004, 4027}},
      {stat.data(), "x.desc", 3, {4004, 4027}},
      {stat.data(), "x.desc", 0x00010003u, {4004, 4027}},
  };
  for (const Case& c : cases) {
    int32_t status = kUntouched;
    int16_t errorSegment = 99;
    EXPECT_EQ(DescToStat(c.stat, comment.data(), nullptr, c.name, c.layout, &errorSegment,
                         &status),
              c.want.result);
    EXPECT_EQ(status, c.want.detail);
    EXPECT_EQ(errorSegment, 99);  // unchanged by a validation failure
  }
}

TEST(Validation, SaveChecksNamesOwnersAndKeyNumber) {
  TempDir dir;
  std::string seq = dir.Path("out.seq");
  const char* s = seq.c_str();
  // Each row breaks exactly one argument and keeps the others acceptable. All faults share the
  // detail 4033, so a row with two of them could not show which check had refused it.
  struct Case {
    const char *data, *seq, *index;
    uint32_t key;
    const char *owner, *indexOwner;
  } refused[] = {
      {nullptr, s, nullptr, 0, nullptr, nullptr},
      {kLong255.c_str(), s, nullptr, 0, nullptr, nullptr},
      {"d", nullptr, nullptr, 0, nullptr, nullptr},
      {"d", s, kLong255.c_str(), 0, nullptr, nullptr},
      {"d", s, nullptr, 0, kOwner9.c_str(), nullptr},
      {"d", s, nullptr, 0, nullptr, kOwner9.c_str()},
      {"d", s, nullptr, 119, nullptr, nullptr},
      {"d", s, nullptr, 0xFFFE, nullptr, nullptr},  // -2
      {"d", s, nullptr, 0x8000, nullptr, nullptr},
  };
  for (const Case& c : refused) {
    int32_t status = kUntouched;
    g_calls = 0;
    EXPECT_EQ(Save(c.data, c.seq, c.index, c.key, c.owner, c.indexOwner, 0, &status, Counting, 0),
              4004);
    EXPECT_EQ(status, 4033);
    EXPECT_EQ(g_calls, 0);
  }
  // All rows but the one with a null name pass this path, so a file here would mean that some
  // refused call had gone on to create its output.
  EXPECT_FALSE(FileExists(seq));
}

TEST(Validation, SaveReadsOnlyTheLowSixteenBitsOfTheKeyNumber) {
  // 0xABCD0005 is key 5 and 0x1234FFFF is -1: both pass validation and
  // go on to the data file's open, which fails for a missing file.
  TempDir dir;
  // 118 is the upper edge: the test above has 119 refused.
  for (uint32_t key : {0xABCD0005u, 0x1234FFFFu, 118u}) {
    int32_t status = kUntouched;
    uint16_t r = Save(dir.Path("missing.dat").c_str(), dir.Path("o.seq").c_str(), nullptr, key,
                      nullptr, nullptr, 1, &status, nullptr, 0);
    // Only the validation pair is ruled out. The call still fails on the missing data file, but
    // the exact code of that failure is left open here.
    EXPECT_FALSE(r == 4004 && status == 4033) << std::hex << key;
  }
  // With an index file the key number is not checked.
  int32_t status = kUntouched;
  // 119 is refused without an index file in the test above, so the index name is the argument that
  // makes the difference here.
  uint16_t r = Save(dir.Path("missing.dat").c_str(), dir.Path("o.seq").c_str(),
                    dir.Path("i.idx").c_str(), 119, nullptr, nullptr, 1, &status, nullptr, 0);
  EXPECT_FALSE(r == 4004 && status == 4033);
}

TEST(Validation, LoadChecksNamesAndOwner) {
  // One fault per row, as for Save: a missing or overlong data name, a missing sequential name,
  // then an owner name of nine characters.
  struct Case {
    const char *seq, *data, *owner;
  } refused[] = {
      {"s", nullptr, nullptr},
      {"s", kLong255.c_str(), nullptr},
      {nullptr, "d", nullptr},
      {"s", "d", kOwner9.c_str()},
  };
  for (const Case& c : refused) {
    int32_t status = kUntouched;
    g_calls = 0;
    EXPECT_EQ(Load(c.seq, c.data, c.owner, 0, &status, Counting, 0), 4004);
    EXPECT_EQ(status, 4033);
    EXPECT_EQ(g_calls, 0);
  }
}

TEST(Validation, CopyChecksInOrder) {
  // Faults are removed from the front, row by row. The first row has three and reports the source
  // name (4040), the second has two and reports the target name (4041), and only with both names
  // present does an owner name give 4058. The last row shows that the target's owner is checked as
  // well.
  struct Case {
    const char *source, *target, *sourceOwner, *targetOwner;
    int32_t detail;
  } refused[] = {
      {nullptr, nullptr, kOwner9.c_str(), nullptr, 4040},
      {"a", nullptr, kOwner9.c_str(), nullptr, 4041},
      {"a", "b", kOwner9.c_str(), nullptr, 4058},
      {"a", "b", nullptr, kOwner9.c_str(), 4058},
  };
  for (const Case& c : refused) {
    int32_t status = kUntouched;
    g_calls = 0;
    EXPECT_EQ(Copy(c.source, c.target, c.sourceOwner, c.targetOwner, 0xFFFF, 0, &status,
                   Counting, 0),
              4004);
    EXPECT_EQ(status, c.detail);
    // Copy calls a non-null callback at its end when no record was copied, even if its setup
    // failed. A count of 0 therefore shows that it returned from the argument checks, before any
    // setup.
    EXPECT_EQ(g_calls, 0);
  }
}

TEST(Validation, IndexChecksInOrderAndLeavesOwnerUnlimited) {
  // Only has to be a non-null segment pointer, to get past the check that gives 4060.
  uint8_t seg[16] = {};
  struct Case {
    const char *data, *index;
    const void* segments;
    int32_t detail;
  } refused[] = {
      {nullptr, nullptr, nullptr, 4040},
      {"a", nullptr, nullptr, 4041},
      {"a", "b", nullptr, 4060},
  };
  // Every call here also carries the 255-character owner name, yet the detail always concerns a
  // file name or the segments.
  for (const Case& c : refused) {
    int32_t status = kUntouched;
    g_calls = 0;
    EXPECT_EQ(Index(c.data, c.index, c.segments, kLong255.c_str(), 0, &status, Counting, 0), 4004);
    EXPECT_EQ(status, c.detail);
    EXPECT_EQ(g_calls, 0);
  }
  TempDir dir;
  int32_t status = kUntouched;
  uint16_t r = Index(dir.Path("missing.dat").c_str(), dir.Path("x.idx").c_str(), seg,
                     kLong255.c_str(), 0, &status, nullptr, 0);
  // With all pointers present, the long owner name must not lead to any of the three argument
  // refusals; how the missing data file is reported is not fixed here.
  EXPECT_FALSE(r == 4004 && (status == 4040 || status == 4041 || status == 4060));
}

}  // namespace
}  // namespace kdx
