// KDXIndex against the scriptable engine: the creation buffer handed to the
// create byte for byte, the page-size retries, the 119-segment limit, the
// index records inserted, key-only files, long records, the key bounds
// checked before anything is created, short records, every failure row,
// the progress protocol, release in order and memory failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "fake_engine.h"
#include "frame/bytes.h"
#include "frame/heap_fault.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "records.h"

namespace kdx {
namespace {

using Ops = std::vector<uint16_t>;
using Counts = std::vector<uint32_t>;

// The caller's key buffer; `trailing` bytes follow the entries (an ACS
// definition, or whatever the host's buffer holds there).
Bytes KeyOf(const std::vector<SegDef>& segs, const Bytes& trailing = Bytes(KDX_ACS_SIZE, 0xEE)) {
  Bytes b(KDX_SEGMENT_SPEC_SIZE * segs.size());
  for (size_t i = 0; i < segs.size(); ++i) PutSegment(&b[KDX_SEGMENT_SPEC_SIZE * i], segs[i]);
  b.insert(b.end(), trailing.begin(), trailing.end());
  return b;
}

// The data file's statistics: every FileSpec field set, and two segments of
// its own that the index layout writes over.
Bytes DataStat(uint16_t fileFlags = KDX_FF_VARIABLE | KDX_FF_THRESHOLD_10, uint8_t firstKey = 0) {
  Bytes b(KDX_FILE_SPEC_SIZE + 2 * KDX_SEGMENT_SPEC_SIZE + 40);
  PutU16(b.data(), KDX_FS_RECORD_LENGTH, 100);
  PutU16(b.data(), KDX_FS_PAGE_SIZE, 2048);
  PutU8(b.data(), KDX_FS_KEY_COUNT, 2);
  PutU8(b.data(), KDX_FS_FILE_VERSION, 0x61);
  PutU32(b.data(), KDX_FS_RECORD_COUNT, 77);
  PutU16(b.data(), KDX_FS_FILE_FLAGS, fileFlags);
  PutU8(b.data(), KDX_FS_DUPLICATE_POINTERS, 3);
  PutU8(b.data(), KDX_FS_RESERVED, 0x5C);
  PutU16(b.data(), KDX_FS_PREALLOCATION, 9);
  SegDef own1{1, 8, KDX_KF_MODIFIABLE, 0, 0, firstKey, 0, 55};
  SegDef own2{20, 4, 0, 0, 0, 1, 0, 66};
  PutSegment(&b[16], own1);
  PutSegment(&b[32], own2);
  for (size_t i = 48; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xA0 + i % 16);
  return b;
}

// The creation buffer the create must receive (16 x segments + 281 bytes):
// the statistics as returned, with the FileSpec fields of an index file, the
// segments re-positioned from 5 with key number 0, and the ACS definition
// after them when one is given (else the statistics' bytes stay there).
Bytes Creation(const Bytes& stat, std::vector<SegDef> segs, uint16_t recordLength, uint16_t pageSize,
               const Bytes* acs = nullptr) {
  Bytes b(KDX_STAT_BUFFER_SIZE, 0);
  std::copy(stat.begin(), stat.end(), b.begin());
  PutU16(b.data(), KDX_FS_RECORD_LENGTH, recordLength);
  PutU16(b.data(), KDX_FS_PAGE_SIZE, pageSize);
  PutU8(b.data(), KDX_FS_KEY_COUNT, 1);
  PutU16(b.data(), KDX_FS_FILE_FLAGS, 0);
  uint16_t at = 5;
  for (size_t i = 0; i < segs.size(); ++i) {
    SegDef s = segs[i];
    s.position = at;
    s.keyNumber = 0;
    at = static_cast<uint16_t>(at + s.length);
    PutSegment(&b[16 + 16 * i], s);
  }
  if (acs != nullptr) std::copy(acs->begin(), acs->end(), b.begin() + 16 + 16 * segs.size());
  b.resize(16 * segs.size() + 281);
  return b;
}

// Compares buffers, naming the first byte that differs.
::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at byte " << i;
}

Bytes IndexRecord(size_t recordIndex, const Bytes& keyBytes) {
  Bytes r(4);
  PutU32(r.data(), 0, FakePosition(recordIndex));
  r.insert(r.end(), keyBytes.begin(), keyBytes.end());
  return r;
}

Bytes Slice(const Bytes& r, size_t position, size_t length) {
  return Bytes(r.begin() + static_cast<long>(position - 1),
               r.begin() + static_cast<long>(position - 1 + length));
}

struct Progress {
  Counts counts;
  std::vector<uint32_t> userValues;
  uint32_t cancelAt = 0;     // an intermediate count that cancels
  bool cancelFinal = false;  // the final call cancels
  bool inLoop = true;        // cleared by the engine hook at the data file's close
  uint32_t trackerAtCall = 0;
};
Progress* g_progress = nullptr;

int16_t KDX_API OnProgress(uint32_t count, uint32_t userValue) {
  Progress& p = *g_progress;
  p.counts.push_back(count);
  p.userValues.push_back(userValue);
  p.trackerAtCall = TrackerSnapshot().inUse;
  if (p.cancelAt != 0 && count == p.cancelAt) return KDX_CANCEL_REQUEST;
  // A count of 0 is only ever given by the final call.
  if (p.cancelFinal && (!p.inLoop || count == 0)) return KDX_CANCEL_REQUEST;
  return 0;
}

class IndexTest : public ::testing::Test {
 protected:
  IndexTest() : data(engine.AddFile("data.dat")) {
    g_progress = &progress;
    Watch(engine, progress);
  }
  ~IndexTest() override { g_progress = nullptr; }

  // The final progress call comes after the loop's last read: an engine
  // call that ends the loop (end of file, or the scripted failure) marks it.
  static void Watch(FakeEngine& e, Progress& p) {
    e.onCall = [&p](const FakeCall& c) {
      bool read = c.op == RM_OP_STEP_NEXT || c.op == RM_OP_GET_FIRST || c.op == RM_OP_GET_NEXT ||
                  c.op == RM_OP_GET_POSITION || c.op == RM_OP_INSERT;
      if ((read && c.status != RM_STATUS_OK && c.status != RM_STATUS_RECORD_TOO_LONG) ||
          c.op == RM_OP_CLOSE)
        p.inLoop = false;
    };
  }

  uint16_t Run(const Bytes& key, uint32_t interval = 10, const char* owner = nullptr,
               bool withCallback = true) {
    uint16_t r = Index("data.dat", "index.idx", key.data(), owner, interval, &detail,
                       withCallback ? OnProgress : nullptr, 0x4321);
    // Whatever the path, nothing stays open or allocated.
    EXPECT_EQ(engine.OpenCount(), 0u);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    return r;
  }

  void AddRecords(FakeFile& f, size_t count, size_t size) {
    for (size_t i = 0; i < count; ++i) f.records.push_back(Rec(size, static_cast<unsigned>(i)));
  }

  const FakeFile* IndexFile() { return engine.Find("index.idx"); }

  FakeEngine engine;
  FakeFile& data;
  int32_t detail = 0x5A5A5A5A;
  Progress progress;
};

TEST_F(IndexTest, OneSegmentCallSequenceAndCreationBuffer) {
  data.stat = DataStat();
  data.owner = "owner";
  data.records = {Rec(30, 1), Rec(30, 2), Rec(30, 3)};
  SegDef seg{1, 8, KDX_KF_DUPLICATES | KDX_KF_MODIFIABLE | KDX_KF_EXTENDED_TYPE, 1, 0x20, 7, 0,
          0x01020304, 0x0A0B};
  EXPECT_EQ(Run(KeyOf({seg}), 10, "owner"), 0);
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(engine.Ops(), (Ops{0, 15, 14, 0, 24, 22, 2, 24, 22, 2, 24, 22, 2, 24, 1, 1}));
  const std::vector<FakeCall>& c = engine.calls();
  for (const FakeCall& call : c) EXPECT_EQ(call.keyLength, 255);
  // Open: the owner name with its character count as length, key number -1.
  EXPECT_EQ(c[0].key, "data.dat");
  EXPECT_EQ(c[0].lengthIn, 5u);
  EXPECT_EQ(Str(c[0].dataHead), "owner");
  EXPECT_EQ(c[0].keyNumber, 255);
  // Statistics into the 33455-byte creation buffer.
  EXPECT_EQ(c[1].lengthIn, 33455u);
  EXPECT_EQ(c[1].keyNumber, 255);
  EXPECT_FALSE(c[1].keyNull);
  // Create: 16 x 1 + 281 bytes, key number 0, the index file's name.
  EXPECT_EQ(c[2].key, "index.idx");
  EXPECT_EQ(c[2].lengthIn, 297u);
  EXPECT_EQ(c[2].keyNumber, 0);
  ASSERT_NE(IndexFile(), nullptr);
  EXPECT_TRUE(SameBytes(IndexFile()->stat, Creation(data.stat, {seg}, 12, 512)));
  // The index file opens with an empty owner name and length 0.
  EXPECT_EQ(c[3].key, "index.idx");
  EXPECT_EQ(c[3].lengthIn, 0u);
  EXPECT_EQ(c[3].keyNumber, 255);
  // Physical reads into the 4088-byte record buffer with key number 0; the
  // position with -1; the inserts of 12 bytes with key number 0.
  for (size_t i = 4; i < 14; ++i) {
    if (c[i].op == RM_OP_STEP_NEXT) {
      EXPECT_EQ(c[i].lengthIn, 4088u);
      EXPECT_EQ(c[i].keyNumber, 0);
      EXPECT_EQ(c[i].file, "data.dat");
    } else if (c[i].op == RM_OP_GET_POSITION) {
      EXPECT_EQ(c[i].lengthIn, 4u);
      EXPECT_EQ(c[i].keyNumber, 255);
    } else {
      EXPECT_EQ(c[i].file, "index.idx");
      EXPECT_EQ(c[i].lengthIn, 12u);
      EXPECT_EQ(c[i].keyNumber, 0);
    }
  }
  // Closes: the data file, then the index file, both with key number -1.
  EXPECT_EQ(c[14].file, "data.dat");
  EXPECT_EQ(c[15].file, "index.idx");
  EXPECT_EQ(c[14].keyNumber, 255);
  EXPECT_TRUE(c[14].dataNull);
  EXPECT_EQ(c[14].lengthIn, 0u);

  std::vector<Bytes> want;
  for (size_t i = 0; i < 3; ++i) want.push_back(IndexRecord(i, Slice(data.records[i], 1, 8)));
  EXPECT_EQ(IndexFile()->records, want);
  EXPECT_EQ(progress.counts, (Counts{3}));
  EXPECT_EQ(progress.userValues, (std::vector<uint32_t>{0x4321}));
}

TEST_F(IndexTest, TwoSegmentsAreRepositionedAndAssembledInTheirOrder) {
  data.stat = DataStat();
  data.records = {Rec(20, 1), Rec(11, 2)};
  std::vector<SegDef> segs = {{10, 2, KDX_KF_SEGMENTED | KDX_KF_DUPLICATES}, {3, 4, KDX_KF_DUPLICATES}};
  EXPECT_EQ(Run(KeyOf(segs)), 0);
  EXPECT_EQ(engine.CallsOf(RM_OP_CREATE)[0].lengthIn, 16u * 2 + 281);
  EXPECT_TRUE(SameBytes(IndexFile()->stat, Creation(data.stat, segs, 10, 512)));
  std::vector<Bytes> want;
  for (size_t i = 0; i < 2; ++i) {
    Bytes key = Slice(data.records[i], 10, 2);
    Bytes second = Slice(data.records[i], 3, 4);
    key.insert(key.end(), second.begin(), second.end());
    want.push_back(IndexRecord(i, key));
  }
  EXPECT_EQ(IndexFile()->records, want);
}

TEST_F(IndexTest, AlternateSegmentTakesTheDefinitionAfterTheLastEntry) {
  data.stat = DataStat();
  data.records = {Rec(40, 1)};
  Bytes acs = Rec(KDX_ACS_SIZE, 9);
  acs[0] = KDX_ACS_KIND_TABLE;
  std::vector<SegDef> segs = {{1, 4, KDX_KF_SEGMENTED},
                           {5, 6, KDX_KF_SEGMENTED | KDX_KF_ALTERNATE | KDX_KF_CASE_OR_ACS_NUMBER},
                           {12, 2, 0}};
  EXPECT_EQ(Run(KeyOf(segs, acs)), 0);
  EXPECT_TRUE(SameBytes(IndexFile()->stat, Creation(data.stat, segs, 16, 512, &acs)));

  // Without an alternate segment, nothing of what follows the key is taken.
  FakeEngine e;
  FakeFile& f = e.AddFile("data.dat");
  f.stat = DataStat();
  segs[1].flags = KDX_KF_SEGMENTED;
  int32_t st = 0;
  EXPECT_EQ(Index("data.dat", "index.idx", KeyOf(segs, acs).data(), nullptr, 0, &st, nullptr, 0), 0);
  EXPECT_TRUE(SameBytes(e.Find("index.idx")->stat, Creation(f.stat, segs, 16, 512)));
}

// Page sizes 512, 1024, ... 4096 while the create answers 26, 28 or 29.
TEST_F(IndexTest, PageSizeRetries) {
  struct Case {
    const char* name;
    std::vector<uint16_t> refusals;  // statuses of the attempts before the last
    uint16_t last;                   // status of the last attempt
    uint16_t result;
    int32_t detail;
  } cases[] = {
      {"accepted at once", {}, 0, 0, 0},
      {"refused up to 3584, accepted at 4096", {26, 28, 29, 26, 28, 29, 26}, 0, 0, 0},
      {"refused at 4096 too", {26, 28, 29, 26, 28, 29, 26}, 29, 4023, 29},
      {"another status is not retried", {}, 30, 4023, 30},
      {"another status after a retry", {28}, 2, 4023, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    f.records = {Rec(10, 1)};
    int n = 1;
    for (uint16_t st : c.refusals) e.Script({RM_OP_CREATE, n++, st, false});
    if (c.last != 0) e.Script({RM_OP_CREATE, n, c.last, false});
    int32_t st = 0;
    EXPECT_EQ(Index("data.dat", "index.idx", KeyOf({{1, 8}}).data(), nullptr, 0, &st, nullptr, 0),
              c.result);
    EXPECT_EQ(st, c.detail);
    std::vector<FakeCall> creates = e.CallsOf(RM_OP_CREATE);
    ASSERT_EQ(creates.size(), c.refusals.size() + 1);
    for (size_t i = 0; i < creates.size(); ++i)
      EXPECT_EQ(GetU16(creates[i].dataHead.data(), KDX_FS_PAGE_SIZE), 512 * (i + 1));
    if (c.result == 0) {
      EXPECT_EQ(GetU16(e.Find("index.idx")->stat.data(), KDX_FS_PAGE_SIZE), 512 * creates.size());
      EXPECT_EQ(e.Find("index.idx")->records.size(), 1u);
    } else {
      // The data file is closed; the index file never opened.
      EXPECT_EQ(e.Ops().back(), RM_OP_CLOSE);
      EXPECT_EQ(e.CallsOf(RM_OP_OPEN).size(), 1u);
    }
    EXPECT_EQ(e.OpenCount(), 0u);
  }
}

TEST_F(IndexTest, OneHundredNineteenSegments) {
  data.records = {Rec(200, 1)};
  std::vector<SegDef> segs;
  for (uint16_t i = 0; i < 119; ++i) segs.push_back({static_cast<uint16_t>(i + 1), 1, KDX_KF_SEGMENTED});
  EXPECT_EQ(Run(KeyOf(segs)), KDX_FAILED);
  EXPECT_EQ(detail, KDX_D_TOO_MANY);
  EXPECT_EQ(engine.Ops(), (Ops{0, 15, 1}));
  EXPECT_EQ(IndexFile(), nullptr);
  EXPECT_TRUE(progress.counts.empty());

  segs.back().flags = 0;
  FakeEngine e;
  FakeFile& f = e.AddFile("data.dat");
  f.records = data.records;
  int32_t st = 0;
  EXPECT_EQ(Index("data.dat", "index.idx", KeyOf(segs).data(), nullptr, 0, &st, nullptr, 0), 0);
  EXPECT_EQ(e.CallsOf(RM_OP_CREATE)[0].lengthIn, 16u * 119 + 281);
  ASSERT_EQ(e.Find("index.idx")->records.size(), 1u);
  EXPECT_EQ(e.Find("index.idx")->records[0], IndexRecord(0, Slice(f.records[0], 1, 119)));
}

// The key is checked against the 4088-byte record buffer and index record
// area before anything is created.
TEST_F(IndexTest, KeyBoundsAreCheckedBeforeTheCreate) {
  struct Case {
    const char* name;
    std::vector<SegDef> segs;
    bool accepted;
  } cases[] = {
      {"position 0", {{0, 4}}, false},
      {"position 0 after a good segment", {{1, 4, KDX_KF_SEGMENTED}, {0, 4}}, false},
      {"reaches byte 4089", {{4085, 5}}, false},
      {"starts beyond the buffer", {{5000, 1}}, false},
      {"longest position and length", {{65535, 65535}}, false},
      {"key of 4085 bytes", {{1, 2043, KDX_KF_SEGMENTED}, {2044, 2042}}, false},
      {"ends at byte 4088", {{4081, 8}}, true},
      {"key of 4084 bytes", {{1, 4084}}, true},
  };
  // 17 segments of 4000 bytes and one more: a length sum that would wrap
  // 16 bits to 2465.
  Case wraps{"a sum that would wrap 16 bits", {}, false};
  for (int i = 0; i < 17; ++i) wraps.segs.push_back({1, 4000, KDX_KF_SEGMENTED});
  wraps.segs.push_back({1, 1});
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back(wraps);
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    f.records = {Rec(5000, 1)};
    int32_t st = 0;
    uint16_t r = Index("data.dat", "index.idx", KeyOf(c.segs).data(), nullptr, 0, &st, nullptr, 0);
    if (c.accepted) {
      EXPECT_EQ(r, 0);
      ASSERT_EQ(e.Find("index.idx")->records.size(), 1u);
      const SegDef& s = c.segs[0];
      EXPECT_EQ(e.Find("index.idx")->records[0], IndexRecord(0, Slice(f.records[0], s.position, s.length)));
    } else {
      EXPECT_EQ(r, KDX_FAILED);
      EXPECT_EQ(st, KDX_D_TOO_MANY);
      EXPECT_EQ(e.Ops(), (Ops{0, 15, 1}));
      EXPECT_EQ(e.Find("index.idx"), nullptr);
    }
    EXPECT_EQ(e.OpenCount(), 0u);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
  }
}

// Records longer than the buffer arrive with status 22 and their first 4088
// bytes; records shorter than the key give zeros past their end, never the
// bytes of the record before.
TEST_F(IndexTest, LongAndShortRecords) {
  data.stat = DataStat();
  data.records = {Rec(5000, 1), Rec(4090, 2), Rec(4083, 3), Rec(3, 4), Rec(0, 5), Rec(4088, 6)};
  std::vector<SegDef> segs = {{4081, 8, KDX_KF_SEGMENTED}, {2, 3}};
  EXPECT_EQ(Run(KeyOf(segs)), 0);
  std::vector<FakeCall> reads = engine.CallsOf(RM_OP_STEP_NEXT);
  ASSERT_EQ(reads.size(), 7u);
  EXPECT_EQ(reads[0].status, RM_STATUS_RECORD_TOO_LONG);
  EXPECT_EQ(reads[0].lengthOut, 4088u);
  std::vector<Bytes> want;
  for (size_t i = 0; i < data.records.size(); ++i) {
    Bytes padded = data.records[i];
    padded.resize(std::max<size_t>(padded.size(), 4088), 0);
    Bytes key = Slice(padded, 4081, 8);
    Bytes second = Slice(padded, 2, 3);
    key.insert(key.end(), second.begin(), second.end());
    want.push_back(IndexRecord(i, key));
  }
  EXPECT_EQ(IndexFile()->records, want);
  EXPECT_EQ(want[2], IndexRecord(2, Bytes{data.records[2][4080], data.records[2][4081],
                                          data.records[2][4082], 0, 0, 0, 0, 0,
                                          data.records[2][1], data.records[2][2],
                                          data.records[2][3]}));
  EXPECT_EQ(want[4], IndexRecord(4, Bytes(11, 0)));
}

TEST_F(IndexTest, KeyOnlyFileIsReadByTheKeyOfItsFirstSegment) {
  data.stat = DataStat(KDX_FF_KEY_ONLY, 3);
  data.keyCount = 4;
  data.records = {Rec(10, 1), Rec(10, 2), Rec(10, 3)};
  data.keyOrder[3] = {2, 0, 1};
  EXPECT_EQ(Run(KeyOf({{2, 4}})), 0);
  EXPECT_EQ(engine.Ops(), (Ops{0, 15, 14, 0, 12, 22, 2, 6, 22, 2, 6, 22, 2, 6, 1, 1}));
  for (const FakeCall& c : engine.calls())
    if (c.op == RM_OP_GET_FIRST || c.op == RM_OP_GET_NEXT) {
      EXPECT_EQ(c.keyNumber, 3);
      EXPECT_EQ(c.lengthIn, 4088u);
    }
  std::vector<Bytes> want;
  for (size_t i : {2, 0, 1}) want.push_back(IndexRecord(i, Slice(data.records[i], 2, 4)));
  EXPECT_EQ(IndexFile()->records, want);
  // The index file itself is an ordinary file: no file flags.
  EXPECT_EQ(GetU16(IndexFile()->stat.data(), KDX_FS_FILE_FLAGS), 0);
}

TEST_F(IndexTest, EmptyDataFile) {
  EXPECT_EQ(Run(KeyOf({{1, 8}})), 0);
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(engine.Ops(), (Ops{0, 15, 14, 0, 24, 1, 1}));
  ASSERT_NE(IndexFile(), nullptr);
  EXPECT_TRUE(IndexFile()->records.empty());
  EXPECT_EQ(progress.counts, (Counts{0}));
}

TEST_F(IndexTest, FailureRows) {
  struct Case {
    const char* name;
    std::vector<FakeOverride> script;
    std::string dataOwner;
    uint16_t result;
    int32_t detail;
    Ops ops;
    size_t inserted;  // index records in the index file; -1: no index file
    Counts counts;
  } cases[] = {
      {"data file open refused", {}, "other", 4002, RM_STATUS_OWNER_MISMATCH, {0}, size_t(-1), {}},
      {"statistics fail", {{15, 1, 88, false}}, "", 4002, 88, {0, 15, 1}, size_t(-1), {}},
      {"create fails", {{14, 1, 85, false}}, "", 4023, 85, {0, 15, 14, 1}, size_t(-1), {}},
      {"index open fails", {{0, 2, 12, false}}, "", 4023, 12, {0, 15, 14, 0, 1}, 0, {}},
      {"first read fails", {{24, 1, 80, false}}, "", 4002, 80, {0, 15, 14, 0, 24, 1, 1}, 0, {0}},
      {"a later read fails",
       {{24, 3, 0xFFFE, false}},
       "",
       4002,
       -2,
       {0, 15, 14, 0, 24, 22, 2, 24, 22, 2, 24, 1, 1},
       2,
       {2}},
      {"position fails", {{22, 2, 8, false}}, "", 4002, 8, {0, 15, 14, 0, 24, 22, 2, 24, 22, 1, 1}, 1, {1}},
      // A failure whose status happens to be 9 keeps it as its detail.
      {"position fails with 9", {{22, 1, 9, false}}, "", 4002, 9, {0, 15, 14, 0, 24, 22, 1, 1}, 0, {0}},
      {"duplicate key", {{2, 3, 5, false}}, "", 4023, 5,
       {0, 15, 14, 0, 24, 22, 2, 24, 22, 2, 24, 22, 2, 1, 1}, 2, {2}},
      {"insert fails otherwise", {{2, 1, 46, false}}, "", 4023, 46, {0, 15, 14, 0, 24, 22, 2, 1, 1}, 0, {0}},
      {"data file close fails", {{1, 1, 2}}, "", 4002, 2, {0, 15, 14, 0, 24, 22, 2, 24, 22, 2, 24, 22, 2, 24, 22, 2, 24, 1, 1}, 4, {4}},
      {"index file close fails", {{1, 2, 2}}, "", 4023, 2, {0, 15, 14, 0, 24, 22, 2, 24, 22, 2, 24, 22, 2, 24, 22, 2, 24, 1, 1}, 4, {4}},
      {"both closes fail: the first counts",
       {{1, 0, 2}},
       "",
       4002,
       2,
       {0, 15, 14, 0, 24, 22, 2, 24, 22, 2, 24, 22, 2, 24, 22, 2, 24, 1, 1},
       4,
       {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    f.owner = c.dataOwner;
    AddRecords(f, 4, 12);
    for (const FakeOverride& o : c.script) e.Script(o);
    Progress p;
    g_progress = &p;
    int32_t st = 0;
    EXPECT_EQ(Index("data.dat", "index.idx", KeyOf({{1, 8}}).data(), nullptr, 10, &st, OnProgress, 7),
              c.result);
    EXPECT_EQ(st, c.detail);
    EXPECT_EQ(e.Ops(), c.ops);
    // The data file is closed first; the index file, when it was opened, after it.
    std::vector<FakeCall> closes = e.CallsOf(RM_OP_CLOSE);
    if (!closes.empty()) {
      EXPECT_EQ(closes[0].file, "data.dat");
    }
    if (closes.size() == 2) {
      EXPECT_EQ(closes[1].file, "index.idx");
    }
    const FakeFile* index = e.Find("index.idx");
    if (c.inserted == size_t(-1)) {
      EXPECT_EQ(index, nullptr);
    } else {
      // The index file stays, with the records inserted before the failure.
      ASSERT_NE(index, nullptr);
      EXPECT_EQ(index->records.size(), c.inserted);
    }
    EXPECT_EQ(p.counts, c.counts);
    EXPECT_EQ(e.OpenCount(), 0u);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    g_progress = &progress;
  }
}

TEST_F(IndexTest, ProgressCounts) {
  struct Case {
    size_t records;
    uint32_t interval;
    Counts counts;
  } cases[] = {
      {25, 10, {10, 20, 25}}, {20, 10, {10, 20}}, {0, 10, {0}},
      {25, 0, {25}},  // 0: only the final call
      {0, 0, {0}},    {3, 1, {1, 2, 3}},
      {12, 0x10005, {5, 10, 12}},  // only the slot's low 16 bits count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    SCOPED_TRACE(c.interval);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    AddRecords(f, c.records, 9);
    Progress p;
    g_progress = &p;
    int32_t st = 1;
    EXPECT_EQ(Index("data.dat", "index.idx", KeyOf({{1, 8, KDX_KF_DUPLICATES}}).data(), nullptr,
                    c.interval, &st, OnProgress, 0),
              0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(p.counts, c.counts);
    EXPECT_EQ(e.Find("index.idx")->records.size(), c.records);
    g_progress = &progress;
  }
}

TEST_F(IndexTest, CancelInTheLoopKeepsTheRecordsInserted) {
  AddRecords(data, 25, 9);
  progress.cancelAt = 10;
  EXPECT_EQ(Run(KeyOf({{1, 8}})), KDX_CANCELLED);
  EXPECT_EQ(detail, KDX_D_CANCELLED);
  EXPECT_EQ(progress.counts, (Counts{10}));  // no final call
  EXPECT_EQ(IndexFile()->records.size(), 10u);
  EXPECT_EQ(engine.CallsOf(RM_OP_STEP_NEXT).size(), 10u);  // nothing read after the 10th record
  EXPECT_EQ(engine.Ops().back(), RM_OP_CLOSE);
}

TEST_F(IndexTest, CancelAtTheFinalCall) {
  struct Case {
    const char* name;
    size_t records;
    std::vector<FakeOverride> script;
    long heapFault;  // the allocation that fails (the record buffer's is the 3rd)
    uint16_t result;
    int32_t detail;
    Counts counts;
  } cases[] = {
      {"after success", 25, {}, 0, 4000, 4006, {10, 20, 25}},
      {"on an empty file", 0, {}, 0, 4000, 4006, {0}},
      {"after a read failure", 25, {{24, 4, 80, false}}, 0, 4063, 80, {3}},
      {"after an insert failure", 25, {{2, 12, 5, false}}, 0, 4000, 4006, {10, 11}},
      {"after no record buffer", 25, {}, 3, 4062, 4034, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    AddRecords(f, c.records, 9);
    for (const FakeOverride& o : c.script) e.Script(o);
    Progress p;
    p.cancelFinal = true;
    Watch(e, p);
    g_progress = &p;
    int32_t st = 0;
    if (c.heapFault != 0) HeapFailAfter(c.heapFault);
    uint16_t r = Index("data.dat", "index.idx", KeyOf({{1, 8}}).data(), nullptr, 10, &st,
                       OnProgress, 0);
    HeapFailAfter(0);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(st, c.detail);
    EXPECT_EQ(p.counts, c.counts);
    EXPECT_EQ(e.OpenCount(), 0u);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    g_progress = &progress;
  }
}

// The creation buffer is given back before the index file is opened; the
// record buffer is held through the run and its final call and freed after
// both closes, the data file's first.
TEST_F(IndexTest, ReleaseInOrder) {
  AddRecords(data, 3, 9);
  std::vector<std::string> events;
  engine.onCall = [&](const FakeCall& c) {
    if (c.op == RM_OP_OPEN || c.op == RM_OP_STAT || c.op == RM_OP_CREATE || c.op == RM_OP_INSERT ||
        c.op == RM_OP_CLOSE)
      events.push_back(std::to_string(c.op) + " " + c.file + " " +
                       std::to_string(c.trackerInUse));
  };
  EXPECT_EQ(Run(KeyOf({{1, 8}})), 0);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "0 data.dat 1", "15 data.dat 1", "14  1", "0 index.idx 0",
                        "2 index.idx 1", "2 index.idx 1", "2 index.idx 1", "1 data.dat 1",
                        "1 index.idx 1"}));
  EXPECT_EQ(progress.trackerAtCall, 1u);  // the final call comes before the closes
}

TEST_F(IndexTest, OutOfMemoryAtEachAllocation) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    AddRecords(f, 2, 9);
    Progress p;
    g_progress = &p;
    HeapFailAfter(n);
    int32_t st = 0;
    uint16_t r = Index("data.dat", "index.idx", KeyOf({{1, 8}}).data(), nullptr, 1, &st,
                       OnProgress, 0);
    bool fired = HeapFaultFired();
    HeapFailAfter(0);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    EXPECT_EQ(e.OpenCount(), 0u);
    g_progress = &progress;
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(e.Find("index.idx")->records.size(), 2u);
      break;
    }
    EXPECT_EQ(r, KDX_FAILED);
    EXPECT_EQ(st, KDX_D_NO_MEMORY);
    if (n <= 2) {
      // The creation buffer (or the tracker table for it): nothing is done.
      EXPECT_TRUE(e.calls().empty());
      EXPECT_TRUE(p.counts.empty());
    } else {
      // The record buffer: the index file was created and opened, stays
      // empty, and both files are closed after the final call.
      EXPECT_EQ(e.Ops(), (Ops{0, 15, 14, 0, 1, 1}));
      EXPECT_TRUE(e.Find("index.idx")->records.empty());
      EXPECT_EQ(p.counts, (Counts{0}));
    }
    ASSERT_LT(n, 10);
  }
}

TEST_F(IndexTest, WithoutCallbackAndWithoutOwner) {
  AddRecords(data, 12, 9);
  EXPECT_EQ(Run(KeyOf({{1, 8}}), 5, nullptr, false), 0);
  EXPECT_EQ(engine.calls()[0].lengthIn, 0u);
  EXPECT_EQ(IndexFile()->records.size(), 12u);
}

}  // namespace
}  // namespace kdx
