// Round trips between the description writer and the description reader.
// For the example descriptions: read, write, read gives the same fields a
// description carries, the same comment and the same ACS source list, and
// a second write gives the same bytes. For generated layouts (a fixed seed,
// so every build and run checks the same ones): what the writer writes reads
// back as the layout it came from, and writing that again gives the same
// bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "desc/stat_to_desc.h"
#include "frame/bytes.h"
#include "frame/operations.h"
#include "stat/statbuf.h"
#include "test_support.h"

namespace kdx {
namespace {

// A statistics buffer with its comment and ACS source list, as the reader
// hands them back or as the writer takes them.
struct Description {
  std::vector<uint8_t> stat = std::vector<uint8_t>(KDX_STAT_BUFFER_SIZE, 0);
  std::string comment;
  std::vector<uint8_t> sources = std::vector<uint8_t>(KDX_ACS_SOURCES_SIZE, 0);
};

::testing::AssertionResult Read(const std::string& path, uint16_t layout, Description* d) {
  *d = Description{};
  std::vector<char> comment(KDX_COMMENT_BUFFER_SIZE, 0);
  int16_t errorSegment = 0;
  int32_t status = -1;
  uint16_t result = DescToStat(d->stat.data(), comment.data(), d->sources.data(), path.c_str(),
                               layout, &errorSegment, &status);
  d->comment = comment.data();
  if (result == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "read " << result << "/" << status << " at segment "
                                       << errorSegment;
}

::testing::AssertionResult Write(const Description& d, uint16_t layout, const std::string& path,
                                 std::string* text) {
  int32_t status = -1;
  uint16_t result = StatToDesc(0, d.stat.data(), d.comment.c_str(), d.sources.data(),
                               path.c_str(), layout, &status);
  std::vector<uint8_t> bytes = ReadAll(path);
  text->assign(bytes.begin(), bytes.end());
  if (result == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "write " << result << "/" << status;
}

unsigned SegmentCount(const uint8_t* stat, uint16_t layout) {
  return layout == KDX_LAYOUT_FILE ? WalkFileSegments(stat).segments
                                   : WalkKeySegments(stat).segments;
}

const uint8_t* FirstSegment(const uint8_t* stat, uint16_t layout) {
  return stat + (layout == KDX_LAYOUT_FILE ? KDX_FILE_SPEC_SIZE : 0);
}

unsigned KeyCount(const uint8_t* stat, uint16_t layout) {
  return layout == KDX_LAYOUT_FILE ? GetU8(stat, KDX_FS_KEY_COUNT) : 1;
}

// The fields a description carries, one line for the FileSpec and one a
// segment, as the reader gives them back: a file flag of variable records
// only with variable records, the linked-duplicate flag as the pointer
// count says, the allocation only with its flag; a segment's type as its
// effective type under the extended type flag (0x0004 gives way to type
// 14), the case flag only on segments that are not alternate (on an
// alternate one it numbers the ACS), the null value only with a null key
// flag, the key number only where a description gives it.
std::string Carried(const uint8_t* stat, uint16_t layout) {
  std::string out;
  char line[160];
  uint16_t fileFlags = 0;
  if (layout == KDX_LAYOUT_FILE) {
    fileFlags = GetU16(stat, KDX_FS_FILE_FLAGS);
    uint16_t keep = KDX_FF_VARIABLE | KDX_FF_PREALLOCATE | KDX_FF_COMPRESS | KDX_FF_KEY_ONLY |
                    KDX_FF_BALANCED | KDX_FF_USE_KEY_NUMBERS;
    if (fileFlags & KDX_FF_VARIABLE)
      keep |= KDX_FF_TRUNCATE | KDX_FF_THRESHOLD_10 | KDX_FF_THRESHOLD_20 | KDX_FF_VATS;
    uint8_t pointers = GetU8(stat, KDX_FS_DUPLICATE_POINTERS);
    unsigned flags = (fileFlags & keep) | (pointers > 0 ? KDX_FF_DUPLICATE_POINTERS : 0);
    unsigned allocation =
        (fileFlags & KDX_FF_PREALLOCATE) ? GetU16(stat, KDX_FS_PREALLOCATION) : 0;
    std::snprintf(line, sizeof line, "record=%u page=%u keys=%u flags=%04x dupkey=%u alloc=%u\n",
                  GetU16(stat, KDX_FS_RECORD_LENGTH), GetU16(stat, KDX_FS_PAGE_SIZE),
                  GetU8(stat, KDX_FS_KEY_COUNT), flags, pointers, allocation);
    out += line;
  }
  bool keyNumbers = layout == KDX_LAYOUT_KEY || (fileFlags & KDX_FF_USE_KEY_NUMBERS) != 0;
  const uint8_t* first = FirstSegment(stat, layout);
  unsigned segments = SegmentCount(stat, layout);
  for (unsigned i = 0; i < segments; ++i) {
    const uint8_t* seg = first + KDX_SEGMENT_SPEC_SIZE * i;
    uint16_t raw = GetU16(seg, KDX_SS_KEY_FLAGS);
    unsigned flags = (raw & (KDX_KF_DUPLICATES | KDX_KF_MODIFIABLE | KDX_KF_NULL_ALL |
                             KDX_KF_SEGMENTED | KDX_KF_ALTERNATE | KDX_KF_DESCENDING |
                             KDX_KF_REPEAT_DUPLICATES | KDX_KF_NULL_ANY)) |
                     KDX_KF_EXTENDED_TYPE;
    if ((raw & KDX_KF_CASE_OR_ACS_NUMBER) && !(raw & KDX_KF_ALTERNATE))
      flags |= KDX_KF_CASE_OR_ACS_NUMBER;
    bool null = (raw & (KDX_KF_NULL_ALL | KDX_KF_NULL_ANY)) != 0;
    std::snprintf(line, sizeof line, "%3u: pos=%u len=%u flags=%04x type=%u null=%u keynum=%u\n",
                  i, GetU16(seg, KDX_SS_POSITION), GetU16(seg, KDX_SS_LENGTH), flags,
                  EffectiveType(seg), null ? GetU8(seg, KDX_SS_NULL_VALUE) : 0u,
                  keyNumbers ? GetU8(seg, KDX_SS_KEY_NUMBER) : 0u);
    out += line;
  }
  return out;
}

// Length of the source list of `keys` keys.
size_t SourceListLength(const std::vector<uint8_t>& list, unsigned keys) {
  size_t at = 0;
  for (unsigned k = 0; k < keys; ++k) {
    if (list[at] == 'C') at += 5;
    else if (list[at] == 'F') at += std::strlen(reinterpret_cast<const char*>(&list[at])) + 1;
    else at += 1;
  }
  return at;
}

bool AnyAlternate(const uint8_t* stat, uint16_t layout) {
  const uint8_t* first = FirstSegment(stat, layout);
  for (unsigned i = 0; i < SegmentCount(stat, layout); ++i)
    if (GetU16(first + KDX_SEGMENT_SPEC_SIZE * i, KDX_SS_KEY_FLAGS) & KDX_KF_ALTERNATE)
      return true;
  return false;
}

// The definition each alternate segment uses, as the reader built it: the
// 265 bytes of its ACS number (five for international sort rules, whose
// other bytes the reader does not write).
std::vector<std::vector<uint8_t>> AlternateDefinitions(const uint8_t* stat, uint16_t layout) {
  std::vector<std::vector<uint8_t>> out;
  const uint8_t* first = FirstSegment(stat, layout);
  unsigned segments = SegmentCount(stat, layout);
  const uint8_t* definitions = first + KDX_SEGMENT_SPEC_SIZE * segments;
  for (unsigned i = 0; i < segments; ++i) {
    const uint8_t* seg = first + KDX_SEGMENT_SPEC_SIZE * i;
    if (!(GetU16(seg, KDX_SS_KEY_FLAGS) & KDX_KF_ALTERNATE)) continue;
    const uint8_t* d = definitions + KDX_ACS_SIZE * GetU8(seg, KDX_SS_ACS_NUMBER);
    size_t n = d[KDX_ACS_KIND] == KDX_ACS_KIND_INTERNATIONAL ? 5 : KDX_ACS_SIZE;
    out.emplace_back(d, d + n);
  }
  return out;
}

void ExpectSameDescription(const Description& want, const Description& got, uint16_t layout) {
  EXPECT_EQ(Carried(got.stat.data(), layout), Carried(want.stat.data(), layout));
  EXPECT_EQ(got.comment, want.comment);
  EXPECT_EQ(AlternateDefinitions(got.stat.data(), layout),
            AlternateDefinitions(want.stat.data(), layout));
  if (AnyAlternate(want.stat.data(), layout)) {
    size_t n = SourceListLength(want.sources, KeyCount(want.stat.data(), layout));
    EXPECT_EQ(std::vector<uint8_t>(got.sources.begin(), got.sources.begin() + n),
              std::vector<uint8_t>(want.sources.begin(), want.sources.begin() + n));
  }
}

// The examples name their ACS file relative to their own directory.
TEST(DescRoundTrip, Examples) {
  struct Cwd {
    std::filesystem::path saved = std::filesystem::current_path();
    ~Cwd() { std::filesystem::current_path(saved); }
  } cwd;
  TempDir dir;  // made before the directory changes: under the build directory
  std::filesystem::current_path(SourcePath("examples"));
  struct Case {
    const char* file;
    uint16_t layout;
  } cases[] = {{"customers.desc", 1}, {"notes.desc", 1}, {"people.desc", 1}, {"orderkey.desc", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Description original, again;
    ASSERT_TRUE(Read(c.file, c.layout, &original));
    std::string first, second;
    std::string path = dir.Path(std::string(c.file) + ".1");
    ASSERT_TRUE(Write(original, c.layout, path, &first));
    ASSERT_TRUE(Read(path, c.layout, &again));
    ExpectSameDescription(original, again, c.layout);
    ASSERT_TRUE(Write(again, c.layout, dir.Path(std::string(c.file) + ".2"), &second));
    EXPECT_EQ(second, first);
  }
}

// A small generator with the same sequence on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }
  // 0 to n-1.
  unsigned Below(unsigned n) { return Next() % n; }
  bool OneIn(unsigned n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

// ACS files in the working directory, where the reader looks for them.
class AcsFiles {
 public:
  static constexpr const char* kNames[] = {"RT_ONE.ACS", "RT_TWO.ACS", "RT_THREE.ACS"};
  AcsFiles() {
    for (unsigned f = 0; f < 3; ++f) {
      std::vector<uint8_t> bytes(KDX_ACS_SIZE + 7 * f);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * (f + 3));
      bytes[KDX_ACS_KIND] = KDX_ACS_KIND_TABLE;
      WriteAll(kNames[f], bytes);
      definitions_[f].assign(bytes.begin(), bytes.begin() + KDX_ACS_SIZE);
    }
  }
  ~AcsFiles() {
    for (const char* name : kNames) std::remove(name);
  }
  const std::vector<uint8_t>& definition(unsigned f) const { return definitions_[f]; }

 private:
  std::vector<uint8_t> definitions_[3];
};

const uint8_t kValidTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 17, 18};

// A random layout the reader can give back: 1 to 119 segments over up to
// 24 keys (one key for layout type 2), every flag bit, any field value, a
// comment, and for each key with an alternate segment an ACS by country
// and code page (from a small pool, so that entries fold) or by file name.
// *definitions receives, per alternate segment, the definition it uses.
Description Generate(Random* rng, uint16_t layout, const AcsFiles& files,
                     std::vector<std::vector<uint8_t>>* definitions) {
  Description d;
  uint8_t* stat = d.stat.data();
  unsigned keys = layout == KDX_LAYOUT_KEY ? 1 : rng->Below(25);
  bool fill = rng->OneIn(6);  // as many segments as a buffer holds
  if (layout == KDX_LAYOUT_FILE) {
    PutU16(stat, KDX_FS_RECORD_LENGTH, static_cast<uint16_t>(rng->Next()));
    PutU16(stat, KDX_FS_PAGE_SIZE,
           static_cast<uint16_t>(rng->OneIn(4) ? rng->Next() : 512 * (1 + rng->Below(8))));
    PutU8(stat, KDX_FS_KEY_COUNT, static_cast<uint8_t>(keys));
    PutU8(stat, KDX_FS_FILE_VERSION, static_cast<uint8_t>(rng->Next()));
    PutU32(stat, KDX_FS_RECORD_COUNT, rng->Next());
    PutU16(stat, KDX_FS_FILE_FLAGS, static_cast<uint16_t>(rng->Next() & 0x0FFF));
    PutU8(stat, KDX_FS_DUPLICATE_POINTERS, static_cast<uint8_t>(rng->OneIn(2) ? 0 : rng->Next()));
    PutU8(stat, KDX_FS_RESERVED, static_cast<uint8_t>(rng->Next()));
    PutU16(stat, KDX_FS_PREALLOCATION, static_cast<uint16_t>(rng->Next()));
  }
  uint8_t* first = stat + (layout == KDX_LAYOUT_FILE ? KDX_FILE_SPEC_SIZE : 0);
  unsigned segment = 0;
  std::vector<uint8_t> list;
  const int16_t pool[4][2] = {{49, 850}, {1, 437}, {-1, -32768}, {32767, 0}};
  for (unsigned k = 0; k < keys; ++k) {
    unsigned room = KDX_MAX_SEGMENTS - segment - (keys - 1 - k);
    unsigned count = fill && k + 1 == keys ? room : 1 + rng->Below(room < 6 ? room : 6);
    bool alternate = false;
    for (unsigned s = 0; s < count; ++s, ++segment) {
      uint8_t* seg = first + KDX_SEGMENT_SPEC_SIZE * segment;
      uint16_t flags = static_cast<uint16_t>(rng->Next() & 0x07EF);
      if (s + 1 < count) flags |= KDX_KF_SEGMENTED;
      alternate = alternate || (flags & KDX_KF_ALTERNATE) != 0;
      PutU16(seg, KDX_SS_POSITION, static_cast<uint16_t>(rng->Next()));
      PutU16(seg, KDX_SS_LENGTH, static_cast<uint16_t>(rng->Next()));
      PutU16(seg, KDX_SS_KEY_FLAGS, flags);
      PutU32(seg, KDX_SS_UNIQUE_COUNT, rng->Next());
      PutU8(seg, KDX_SS_EXTENDED_TYPE,
            (flags & KDX_KF_EXTENDED_TYPE) ? kValidTypes[rng->Below(sizeof kValidTypes)]
                                           : static_cast<uint8_t>(rng->Next()));
      PutU8(seg, KDX_SS_NULL_VALUE, static_cast<uint8_t>(rng->Next()));
      PutU16(seg, KDX_SS_RESERVED, static_cast<uint16_t>(rng->Next()));
      PutU8(seg, KDX_SS_KEY_NUMBER, static_cast<uint8_t>(rng->Next()));
      PutU8(seg, KDX_SS_ACS_NUMBER, static_cast<uint8_t>(rng->Next()));
    }
    std::vector<uint8_t> definition;
    if (!alternate) {
      list.push_back(0);
    } else if (rng->OneIn(2)) {
      const int16_t* ids = pool[rng->Below(4)];
      list.push_back('C');
      for (int16_t id : {ids[0], ids[1]}) {
        list.push_back(static_cast<uint8_t>(id));
        list.push_back(static_cast<uint8_t>(static_cast<uint16_t>(id) >> 8));
      }
      definition.assign(list.end() - 5, list.end());
      definition[KDX_ACS_KIND] = KDX_ACS_KIND_INTERNATIONAL;
    } else {
      unsigned f = rng->Below(3);
      list.push_back('F');
      list.insert(list.end(), AcsFiles::kNames[f],
                  AcsFiles::kNames[f] + std::strlen(AcsFiles::kNames[f]) + 1);
      definition = files.definition(f);
    }
    for (unsigned s = segment - count; s < segment; ++s)
      if (GetU16(first + KDX_SEGMENT_SPEC_SIZE * s, KDX_SS_KEY_FLAGS) & KDX_KF_ALTERNATE)
        definitions->push_back(definition);
  }
  std::copy(list.begin(), list.end(), d.sources.begin());

  static const char kCommentBytes[] = "abc XYZ*/.\r\n\t";
  unsigned lengths[] = {0, rng->Below(80), rng->Below(600), 5117, 5119};
  d.comment.resize(lengths[rng->Below(5)]);
  for (char& c : d.comment) c = kCommentBytes[rng->Below(sizeof kCommentBytes - 1)];
  for (size_t i = 0; i + 1 < d.comment.size(); ++i)
    if (d.comment[i] == '*' && d.comment[i + 1] == '/') d.comment[i + 1] = '*';
  return d;
}

TEST(DescRoundTrip, GeneratedLayouts) {
  AcsFiles files;
  TempDir dir;
  Random rng(20261224);
  std::string path1 = dir.Path("g1.desc"), path2 = dir.Path("g2.desc");
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    uint16_t layout = rng.OneIn(4) ? KDX_LAYOUT_KEY : KDX_LAYOUT_FILE;
    std::vector<std::vector<uint8_t>> definitions;
    Description generated = Generate(&rng, layout, files, &definitions);
    Description read;
    std::string first, second;
    ASSERT_TRUE(Write(generated, layout, path1, &first));
    ASSERT_TRUE(Read(path1, layout, &read)) << first;
    EXPECT_EQ(Carried(read.stat.data(), layout), Carried(generated.stat.data(), layout)) << first;
    EXPECT_EQ(read.comment, generated.comment);
    EXPECT_EQ(AlternateDefinitions(read.stat.data(), layout), definitions) << first;
    if (!definitions.empty()) {
      size_t n = SourceListLength(generated.sources, KeyCount(generated.stat.data(), layout));
      EXPECT_EQ(std::vector<uint8_t>(read.sources.begin(), read.sources.begin() + n),
                std::vector<uint8_t>(generated.sources.begin(), generated.sources.begin() + n));
    }
    ASSERT_TRUE(Write(read, layout, path2, &second));
    ASSERT_EQ(second, first);
  }
}

}  // namespace
}  // namespace kdx
