// Save, load and copy on our record manager, end to end: generated records
// of 1 to 300,000 bytes holding the sequential file's own marks are loaded,
// saved, loaded into a second file of the same layout and saved again; the
// sequential files agree byte for byte, and a save by the second key
// follows that key. A copy in each reading order gives a file that saves
// exactly as its source does.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "records.h"
#include "test_support.h"

namespace kdx {
namespace {

// Variable-length records of at least 12 bytes: key 0 is a unique 8-digit
// number at position 1, key 1 a 4-byte string at position 9 with
// duplicates.
std::vector<uint8_t> Layout() {
  return MakeLayout(12, 4096, KDX_FF_VARIABLE,
                    {SegDef{1, 8}, SegDef{9, 4, KDX_KF_DUPLICATES}});
}

// The sequential file of `records`, written here independently of the
// library: "%u," for every length (the reader accepts either prefix form).
Bytes SeqFile(const std::vector<Bytes>& records) {
  Bytes out;
  for (const Bytes& r : records) {
    std::string prefix = std::to_string(r.size()) + ",";
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.insert(out.end(), r.begin(), r.end());
    out.push_back(13);
    out.push_back(10);
  }
  out.push_back(26);
  return out;
}

std::vector<Bytes> Records() {
  const size_t lengths[] = {12,    13,    100,   1000,   56976, 56999, 57000, 57001,
                            57024, 57025, 113956, 113957, 200000, 300000, 40,   12};
  const char* seconds[] = {"\r\n\x1a,", "0123", ",,,,", "\x1a\x1a\r\n", "9,9,"};
  std::vector<Bytes> records;
  for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
    char id[9];
    std::snprintf(id, sizeof id, "%08u", static_cast<unsigned>(90000000 - i * 7919));
    Bytes r = Rec(lengths[i], static_cast<unsigned>(i + 1), std::string(id) + seconds[i % 5]);
    // Sprinkle the prefix and line-end bytes and digits through the record.
    for (size_t at = 12; at + 4 < r.size(); at += 997) {
      r[at] = 13;
      r[at + 1] = 10;
      r[at + 2] = 26;
      r[at + 3] = 44;
      r[at + 4] = static_cast<uint8_t>('0' + at % 10);
    }
    records.push_back(r);
  }
  return records;
}

uint16_t LoadInto(const std::string& seq, const std::string& data, int32_t* status) {
  return Load(seq.c_str(), data.c_str(), nullptr, 1, status, nullptr, 0);
}

uint16_t SaveFrom(const std::string& data, const std::string& seq, uint32_t key,
                  int32_t* status) {
  return Save(data.c_str(), seq.c_str(), nullptr, key, nullptr, nullptr, 1, status, nullptr, 0);
}

// A file without keys takes records down to a single byte.
std::vector<Bytes> ShortRecords() {
  std::vector<Bytes> records;
  for (size_t n : {1, 2, 3, 26, 57000, 57001, 1, 10})
    records.push_back(Rec(n, static_cast<unsigned>(n), n == 1 ? "\x1a" : n == 2 ? "\r\n" : "7,"));
  return records;
}

class RoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(RoundTrip, SaveLoadSaveIsByteIdenticalOnOurRecordManager) {
  TempDir dir;
  bool keyless = GetParam();
  std::vector<Bytes> records = keyless ? ShortRecords() : Records();
  std::vector<uint8_t> layout = keyless ? MakeLayout(1, 1024, KDX_FF_VARIABLE, {}) : Layout();
  Bytes original = SeqFile(records);
  WriteAll(dir.Path("in.seq"), original);
  ASSERT_EQ(RmCreate(dir.Path("a.dat"), layout), 0);
  ASSERT_EQ(RmCreate(dir.Path("b.dat"), layout), 0);

  int32_t status = -1;
  ASSERT_EQ(LoadInto(dir.Path("in.seq"), dir.Path("a.dat"), &status), 0) << status;
  ASSERT_EQ(SaveFrom(dir.Path("a.dat"), dir.Path("a.seq"), 0xFFFF, &status), 0) << status;
  Bytes first = ReadAll(dir.Path("a.seq"));
  ASSERT_EQ(LoadInto(dir.Path("a.seq"), dir.Path("b.dat"), &status), 0) << status;
  ASSERT_EQ(SaveFrom(dir.Path("b.dat"), dir.Path("b.seq"), 0xFFFF, &status), 0) << status;
  EXPECT_TRUE(ReadAll(dir.Path("b.seq")) == first);
  EXPECT_FALSE(TrackerSnapshot().hasTable);

  // The physical save is the input again, except that records longer than
  // the transfer buffer carry the long prefix form.
  Bytes expected;
  for (const Bytes& r : records) {
    char prefix[16];
    if (r.size() > KDX_TRANSFER_BUFFER_SIZE)
      std::snprintf(prefix, sizeof prefix, "%010u,", static_cast<unsigned>(r.size()));
    else
      std::snprintf(prefix, sizeof prefix, "%u,", static_cast<unsigned>(r.size()));
    expected.insert(expected.end(), prefix, prefix + std::strlen(prefix));
    expected.insert(expected.end(), r.begin(), r.end());
    expected.push_back(13);
    expected.push_back(10);
  }
  expected.push_back(26);
  ASSERT_EQ(first.size(), expected.size());
  EXPECT_TRUE(first == expected);
  std::string text(first.begin(), first.end());
  EXPECT_NE(text.find("\n57000,"), std::string::npos);
  EXPECT_NE(text.find("\n0000057001,"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip, ::testing::Values(false, true));

TEST(RoundTripOrder, SaveByTheSecondKeyFollowsThatKey) {
  TempDir dir;
  std::vector<Bytes> records = Records();
  WriteAll(dir.Path("in.seq"), SeqFile(records));
  ASSERT_EQ(RmCreate(dir.Path("a.dat"), Layout()), 0);
  int32_t status = -1;
  ASSERT_EQ(LoadInto(dir.Path("in.seq"), dir.Path("a.dat"), &status), 0) << status;
  ASSERT_EQ(SaveFrom(dir.Path("a.dat"), dir.Path("k1.seq"), 1, &status), 0) << status;

  // Key 1 is bytes 9-12 with duplicates in insertion order: a stable sort.
  std::vector<Bytes> byKey = records;
  std::stable_sort(byKey.begin(), byKey.end(), [](const Bytes& x, const Bytes& y) {
    return std::lexicographical_compare(x.begin() + 8, x.begin() + 12, y.begin() + 8, y.begin() + 12);
  });
  Bytes want = SeqFile(byKey);
  Bytes got = ReadAll(dir.Path("k1.seq"));
  // Compare the record bytes only: the prefix forms differ for long records.
  auto strip = [](const Bytes& seq) {
    std::string s(seq.begin(), seq.end()), out;
    size_t at = 0;
    while (at < s.size() && s[at] != 26) {
      size_t comma = s.find(',', at);
      size_t n = std::stoul(s.substr(at, comma - at));
      out += s.substr(comma + 1, n) + "|";
      at = comma + 1 + n + 2;
    }
    return out;
  };
  EXPECT_EQ(strip(got), strip(want));
}

uint16_t CopyInto(const std::string& from, const std::string& to, int16_t key,
                  int32_t* status) {
  return Copy(from.c_str(), to.c_str(), nullptr, nullptr, static_cast<uint16_t>(key), 1, status,
              nullptr, 0);
}

// A copy in any reading order holds the source's records: saved by a key it
// gives the source's bytes, and saved physically it gives the source in the
// copy's reading order.
TEST(CopyOnOurRecordManager, EveryReadingOrderSavesLikeTheSource) {
  struct Case {
    bool keyless;
    int16_t order;
    uint32_t saveOrder;  // the source's save that gives the copy's insertion order
  } cases[] = {
      {false, -1, 0xFFFF}, {false, 0, 0}, {false, 1, 1}, {false, -2, 0},
      {true, -1, 0xFFFF},  {true, -2, 0xFFFF},
  };
  TempDir dir;
  int32_t status = -1;
  for (bool keyless : {false, true}) {
    std::string source = dir.Path(keyless ? "keyless.dat" : "source.dat");
    std::vector<uint8_t> layout = keyless ? MakeLayout(1, 1024, KDX_FF_VARIABLE, {}) : Layout();
    WriteAll(dir.Path("in.seq"), SeqFile(keyless ? ShortRecords() : Records()));
    ASSERT_EQ(RmCreate(source, layout), 0);
    ASSERT_EQ(LoadInto(dir.Path("in.seq"), source, &status), 0) << status;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keyless) + " " + std::to_string(c.order));
    std::string source = dir.Path(c.keyless ? "keyless.dat" : "source.dat");
    std::string target = dir.Path("copy" + std::to_string(c.order + 10) + ".dat");
    ASSERT_EQ(RmCreate(target, c.keyless ? MakeLayout(1, 1024, KDX_FF_VARIABLE, {}) : Layout()),
              0);
    ASSERT_EQ(CopyInto(source, target, c.order, &status), 0) << status;
    EXPECT_EQ(status, 0);
    // Duplicates of key 1 come in insertion order, which a copy by key 0
    // changes.
    std::vector<uint32_t> orders = {0xFFFF};
    if (!c.keyless) orders.push_back(0);
    if (!c.keyless && (c.order == -1 || c.order == 1)) orders.push_back(1);
    for (uint32_t k : orders) {
      SCOPED_TRACE(k);
      ASSERT_EQ(SaveFrom(source, dir.Path("s.seq"), k == 0xFFFF ? c.saveOrder : k, &status), 0);
      ASSERT_EQ(SaveFrom(target, dir.Path("t.seq"), k, &status), 0) << status;
      EXPECT_TRUE(ReadAll(dir.Path("s.seq")) == ReadAll(dir.Path("t.seq")));
    }
    EXPECT_FALSE(TrackerSnapshot().hasTable);
  }
}

// A target whose unique key the source duplicates keeps the first record of
// each group, in the copy's reading order, and the copy says so.
TEST(CopyOnOurRecordManager, DuplicatesOfTheTargetsUniqueKeyAreSkipped) {
  std::vector<Bytes> records;
  for (const Bytes& r : Records())
    if (r.size() <= KDX_TRANSFER_BUFFER_SIZE) records.push_back(r);
  TempDir dir;
  WriteAll(dir.Path("in.seq"), SeqFile(records));
  ASSERT_EQ(RmCreate(dir.Path("a.dat"), Layout()), 0);
  // One key: the 4 bytes at position 9, without duplicates.
  ASSERT_EQ(RmCreate(dir.Path("b.dat"), MakeLayout(12, 4096, KDX_FF_VARIABLE, {SegDef{9, 4}})),
            0);
  int32_t status = -1;
  ASSERT_EQ(LoadInto(dir.Path("in.seq"), dir.Path("a.dat"), &status), 0) << status;
  EXPECT_EQ(CopyInto(dir.Path("a.dat"), dir.Path("b.dat"), -1, &status), KDX_RECMGR_FAILED);
  EXPECT_EQ(status, 5);

  std::vector<Bytes> firsts;
  std::set<std::string> seen;
  for (const Bytes& r : records)
    if (seen.insert(std::string(r.begin() + 8, r.begin() + 12)).second) firsts.push_back(r);
  ASSERT_LT(firsts.size(), records.size());
  ASSERT_EQ(SaveFrom(dir.Path("b.dat"), dir.Path("b.seq"), 0xFFFF, &status), 0) << status;
  EXPECT_TRUE(ReadAll(dir.Path("b.seq")) == SeqFile(firsts));
}

}  // namespace
}  // namespace kdx
