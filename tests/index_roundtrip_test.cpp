// External index files on our record manager, end to end: a data file is
// indexed by fields it has no key for (ascending, descending, a
// case-insensitive string, a signed integer, two segments, a field past the
// end of short records), saved in the order of the index file, and the
// sequential file must hold every record exactly once in the order that
// sorting the records by that key gives here, ties in insertion order. A
// key-only data file is read in its own key's order. Also what the record
// manager answers for a unique index key with equal
// values and for an index file that already exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "records.h"
#include "test_support.h"

namespace kdx {
namespace {

constexpr size_t kRecordCount = 600;

// 40-byte records (variable length: some are cut short): an 8-digit unique
// id at 1 (the file's only key), a 10-byte name in mixed case with
// duplicates at 9, a signed 32-bit integer at 19, a 3-byte code with many
// duplicates at 23, filler after.
std::vector<Bytes> Records() {
  const char* names[] = {"anders    ", "Anders    ", "BERTA     ", "berta     ", "Carl      ",
                         "dora      ", "Dora      ", "emil      ", "Zoe       ", "zoe       "};
  std::vector<Bytes> records;
  uint32_t x = 12345;
  for (size_t i = 0; i < kRecordCount; ++i) {
    x = x * 1103515245u + 12345u;
    char id[9];
    std::snprintf(id, sizeof id, "%08u", static_cast<unsigned>((i * 7919) % 100000000));
    Bytes r = Rec(40, static_cast<unsigned>(i + 1), std::string(id) + names[(x >> 8) % 10]);
    int32_t value = static_cast<int32_t>(x) >> (x % 20);  // negatives, small and large magnitudes
    if (i % 37 == 0) value = 0;
    PutU32(r.data(), 18, static_cast<uint32_t>(value));
    for (int k = 0; k < 3; ++k) r[22 + k] = static_cast<uint8_t>('A' + (x >> (12 + k)) % 3);
    if (i % 50 == 7) r.resize(12);  // ends inside the name
    records.push_back(r);
  }
  return records;
}

// Variable-length records of at least 8 bytes, one key: the unique id.
std::vector<uint8_t> DataLayout() { return MakeLayout(8, 1024, KDX_FF_VARIABLE, {SegDef{1, 8}}); }

// A one-key definition (layout 2) of the given segments, with an ACS
// definition's room after them.
Bytes KeyDefinition(const std::vector<SegDef>& segs) {
  std::vector<uint8_t> file = MakeLayout(0, 0, 0, segs);
  Bytes key(file.begin() + KDX_FILE_SPEC_SIZE, file.end());
  key.resize(key.size() + KDX_ACS_SIZE, 0);
  return key;
}

Bytes FieldOf(const Bytes& r, size_t position, size_t length) {
  Bytes f(length, 0);  // bytes past a short record's end are zeros
  for (size_t i = 0; i < length && position - 1 + i < r.size(); ++i) f[i] = r[position - 1 + i];
  return f;
}

struct OrderCase {
  const char* name;
  std::vector<SegDef> segs;
  // The key as bytes whose plain byte order is the key's order.
  std::function<Bytes(const Bytes&)> sortKey;
};

Bytes Upper(Bytes b) {
  for (uint8_t& c : b)
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
  return b;
}

std::vector<OrderCase> OrderCases() {
  const uint16_t D = KDX_KF_DUPLICATES;
  const uint16_t S = KDX_KF_SEGMENTED;
  return {
      {"ascending string", {{9, 10, D}}, [](const Bytes& r) { return FieldOf(r, 9, 10); }},
      {"descending string",
       {{9, 10, D | KDX_KF_DESCENDING}},
       [](const Bytes& r) {
         Bytes k = FieldOf(r, 9, 10);
         for (uint8_t& c : k) c = static_cast<uint8_t>(255 - c);
         return k;
       }},
      {"case-insensitive string",
       {{9, 10, D | KDX_KF_CASE_OR_ACS_NUMBER}},
       [](const Bytes& r) { return Upper(FieldOf(r, 9, 10)); }},
      {"signed integer",
       {{19, 4, D | KDX_KF_EXTENDED_TYPE, KDX_TYPE_INTEGER}},
       [](const Bytes& r) {
         uint32_t v = GetU32(FieldOf(r, 19, 4).data(), 0) ^ 0x80000000u;
         return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
       }},
      {"two segments, the code then the name descending",
       {{23, 3, D | S}, {9, 10, D | KDX_KF_DESCENDING}},
       [](const Bytes& r) {
         Bytes k = FieldOf(r, 23, 3);
         for (uint8_t c : FieldOf(r, 9, 10)) k.push_back(static_cast<uint8_t>(255 - c));
         return k;
       }},
  };
}

class IndexOnOurEngine : public ::testing::TestWithParam<size_t> {};

TEST_P(IndexOnOurEngine, SaveByTheIndexFollowsTheKey) {
  const OrderCase c = OrderCases()[GetParam()];
  SCOPED_TRACE(c.name);
  TempDir dir;
  std::string dat = dir.Path("data.dat"), idx = dir.Path("by.idx"), seq = dir.Path("by.seq");
  std::vector<Bytes> records = Records();
  ASSERT_EQ(RmCreate(dat, DataLayout()), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(dat), 0);
    for (const Bytes& r : records) ASSERT_EQ(f.Insert(r), 0);
  }

  Bytes key = KeyDefinition(c.segs);
  int32_t status = -1;
  ASSERT_EQ(Index(dat.c_str(), idx.c_str(), key.data(), nullptr, 100, &status, nullptr, 0), 0)
      << status;
  EXPECT_EQ(status, 0);
  ASSERT_EQ(Save(dat.c_str(), seq.c_str(), idx.c_str(), 0, nullptr, nullptr, 1, &status, nullptr, 0),
            0)
      << status;
  EXPECT_FALSE(TrackerSnapshot().hasTable);

  std::vector<Bytes> want = records;
  std::stable_sort(want.begin(), want.end(),
                   [&](const Bytes& a, const Bytes& b) { return c.sortKey(a) < c.sortKey(b); });
  std::vector<Bytes> got = SeqRecords(ReadAll(seq));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "record " << i;

  // The index file: records of the position and the key bytes, one key.
  RmFile index;
  ASSERT_EQ(index.Open(idx), 0);
  std::vector<uint8_t> stat = index.Stat();
  uint16_t keyBytes = 0;
  for (const SegDef& s : c.segs) keyBytes = static_cast<uint16_t>(keyBytes + s.length);
  EXPECT_EQ(GetU16(stat.data(), KDX_FS_RECORD_LENGTH), 4 + keyBytes);
  EXPECT_EQ(GetU8(stat.data(), KDX_FS_KEY_COUNT), 1);
  EXPECT_EQ(GetU16(stat.data(), KDX_FS_PAGE_SIZE), 512);
  EXPECT_EQ(GetU32(stat.data(), KDX_FS_RECORD_COUNT), kRecordCount);
  EXPECT_EQ(GetU16(stat.data(), KDX_FILE_SPEC_SIZE + KDX_SS_POSITION), 5);
}

INSTANTIATE_TEST_SUITE_P(Orders, IndexOnOurEngine, ::testing::Range<size_t>(0, 5));

// A key-only data file is read by the key of its first segment; the index
// still leads to every record.
TEST(IndexOnOurEngineFiles, KeyOnlyDataFile) {
  TempDir dir;
  std::string dat = dir.Path("keys.dat"), idx = dir.Path("keys.idx"), seq = dir.Path("keys.seq");
  ASSERT_EQ(RmCreate(dat, MakeLayout(12, 512, KDX_FF_KEY_ONLY, {SegDef{1, 8}})), 0);
  std::vector<Bytes> records;
  {
    RmFile f;
    ASSERT_EQ(f.Open(dat), 0);
    for (unsigned i = 0; i < 50; ++i) {
      char id[9];
      std::snprintf(id, sizeof id, "%08u", (i * 37) % 101);
      records.push_back(Rec(12, i, std::string(id) + std::string(4, static_cast<char>('A' + i % 3))));
      ASSERT_EQ(f.Insert(records.back()), 0);
    }
  }
  Bytes key = KeyDefinition({{9, 4, KDX_KF_DUPLICATES | KDX_KF_DESCENDING}});
  int32_t status = -1;
  ASSERT_EQ(Index(dat.c_str(), idx.c_str(), key.data(), nullptr, 0, &status, nullptr, 0), 0) << status;
  ASSERT_EQ(Save(dat.c_str(), seq.c_str(), idx.c_str(), 0, nullptr, nullptr, 1, &status, nullptr, 0),
            0)
      << status;
  // Equal values come in the order the index was built in: the data file's
  // key order, not the order of insertion.
  std::vector<Bytes> want = records;
  std::sort(want.begin(), want.end(),
            [](const Bytes& a, const Bytes& b) { return FieldOf(a, 1, 8) < FieldOf(b, 1, 8); });
  std::stable_sort(want.begin(), want.end(),
                   [](const Bytes& a, const Bytes& b) { return FieldOf(a, 9, 4) > FieldOf(b, 9, 4); });
  EXPECT_EQ(SeqRecords(ReadAll(seq)), want);
}

TEST(IndexOnOurEngineFiles, UniqueKeyDuplicatesAndExistingFiles) {
  TempDir dir;
  std::string dat = dir.Path("data.dat"), idx = dir.Path("code.idx");
  std::vector<Bytes> records = Records();
  ASSERT_EQ(RmCreate(dat, DataLayout()), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(dat), 0);
    for (const Bytes& r : records) ASSERT_EQ(f.Insert(r), 0);
  }
  // The code without duplicates: the engine refuses the first equal value
  // with 5, and the index file keeps the records inserted before it.
  Bytes code = KeyDefinition({{23, 3}});
  int32_t status = 0;
  EXPECT_EQ(Index(dat.c_str(), idx.c_str(), code.data(), nullptr, 0, &status, nullptr, 0), 4023);
  EXPECT_EQ(status, 5);
  size_t firstRepeat = 1;
  while (true) {
    bool seen = false;
    for (size_t j = 0; j < firstRepeat; ++j)
      seen = seen || FieldOf(records[j], 23, 3) == FieldOf(records[firstRepeat], 23, 3);
    if (seen) break;
    ++firstRepeat;
  }
  {
    RmFile index;
    ASSERT_EQ(index.Open(idx), 0);
    EXPECT_EQ(index.All(255).size(), firstRepeat);
  }

  // An existing index file that is not open is replaced by the create: the
  // new build holds every record.
  Bytes id = KeyDefinition({{1, 8}});
  EXPECT_EQ(Index(dat.c_str(), idx.c_str(), id.data(), nullptr, 0, &status, nullptr, 0), 0);
  {
    RmFile index;
    ASSERT_EQ(index.Open(idx), 0);
    EXPECT_EQ(index.All(255).size(), records.size());
  }

  // The data file itself as the index file: it is open, so the create is
  // refused with 85 and the data file keeps every record.
  EXPECT_EQ(Index(dat.c_str(), dat.c_str(), id.data(), nullptr, 0, &status, nullptr, 0), 4023);
  EXPECT_EQ(status, RM_STATUS_FILE_IN_USE);
  RmFile f;
  ASSERT_EQ(f.Open(dat), 0);
  EXPECT_EQ(f.All(255).size(), records.size());
  EXPECT_FALSE(TrackerSnapshot().hasTable);
}

}  // namespace
}  // namespace kdx
