// KDXLoad against the scriptable engine: the call sequence, the insert key
// number, duplicates, long records extended by appends, format errors with
// the records before them kept, insert and append failures, the progress
// protocol, release, memory failures, and a save and load round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_engine.h"
#include "frame/bytes.h"
#include "frame/heap_fault.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "records.h"
#include "test_support.h"
#include "transfer/piece.h"

namespace kdx {
namespace {

// One entry is the decimal length, a comma, the raw bytes and a CR LF, so the bytes "abc" become
// "3,abc\r\n".
std::string Entry(const Bytes& r) { return std::to_string(r.size()) + "," + Str(r) + "\r\n"; }

// The end mark 0x1A comes once, after the last entry. An empty list therefore gives a file holding
// the mark alone, which the zero record case of ProgressCounts loads successfully.
std::string SeqOf(const std::vector<Bytes>& records) {
  std::string s;
  for (const Bytes& r : records) s += Entry(r);
  return s + '\x1a';
}

::testing::AssertionResult SameRecords(const std::vector<Bytes>& got,
                                       const std::vector<Bytes>& want) {
  // The counts are compared first, which keeps want[i] in range in the loop below. A mismatch
  // reports the index and the two sizes instead of dumping records that can be 200000 bytes long.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " records, want " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "record " << i << " differs (sizes " << got[i].size()
                                           << " and " << want[i].size() << ")";
  return ::testing::AssertionSuccess();
}

// Both the script for the progress callback and its log. A cancelAt of 0 never cancels, so a
// cancel at count 0 cannot be asked for this way.
struct Progress {
  std::vector<uint32_t> counts;
  uint32_t cancelAt = 0;
  bool cancelFinal = false;
  bool inLoop = true;  // false once the loop has ended (set by the test engine hook)
};
// The callback receives two integers and no pointer to its test, so it finds its state here. It
// must point at a live Progress whenever OnProgress is passed to Load.
Progress* g_progress = nullptr;

int16_t KDX_API OnProgress(uint32_t count, uint32_t) {
  Progress& p = *g_progress;
  // Logged before the cancel checks, so the call that answers with a cancel request also appears
  // in counts.
  p.counts.push_back(count);
  if (p.cancelAt != 0 && count == p.cancelAt) return KDX_CANCEL_REQUEST;
  if (p.cancelFinal && !p.inLoop) return KDX_CANCEL_REQUEST;
  return 0;
}

class LoadTest : public ::testing::Test {
 protected:
  // data refers to a file owned by engine, so engine has to be declared before it; seq depends on
  // dir in the same way.
  LoadTest() : data(engine.AddFile("data.dat")) {
    g_progress = &progress;
    data.stat = FakeStat(0x60, 1, 0);
    // The data file's close is the last engine call; the final progress call
    // follows it.
    engine.onCall = [this](const FakeCall& c) {
      if (c.op == RM_OP_CLOSE) progress.inLoop = false;
    };
  }
  ~LoadTest() override { g_progress = nullptr; }

  uint16_t Run(const std::string& bytes, uint32_t interval = 10, const char* owner = nullptr) {
    WriteAll(seq, bytes);
    return RunFile(seq, interval, owner);
  }
  // Whatever the load returned, the engine must have no file open and the tracker no table left.
  // Tests that go through Run or RunFile get these checks on failure paths too.
  uint16_t RunFile(const std::string& path, uint32_t interval = 10, const char* owner = nullptr) {
    uint16_t r = Load(path.c_str(), "data.dat", owner, interval, &detail, OnProgress, 99);
    EXPECT_EQ(engine.OpenCount(), 0u);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    return r;
  }

  FakeEngine engine;
  FakeFile& data;
  TempDir dir;
  std::string seq = dir.Path("in.seq");
  // Starts as a nonzero pattern, so a test that expects 0 also proves that Load stored a detail on
  // success.
  int32_t detail = 0x5A5A5A5A;
  Progress progress;
};

using Ops = std::vector<uint16_t>;

// The operations are open (0), statistics (15), one insert (2) per record and close (1).
TEST_F(LoadTest, CallSequence) {
  data.owner = "pw";
  std::vector<Bytes> recs = {Bytes{'a', 'b', 'c'}, Bytes{'d', 'e'}};
  EXPECT_EQ(Run(SeqOf(recs), 10, "pw"), 0);
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(engine.Ops(), (Ops{0, 15, 2, 2, 1}));
  const std::vector<FakeCall>& c = engine.calls();
  EXPECT_EQ(c[0].keyNumber, 255);
  EXPECT_EQ(c[0].lengthIn, 9u);
  // The owner is sent as nine bytes, "pw" padded with zeros. The explicit length keeps the
  // std::string constructor from stopping at the first zero.
  EXPECT_EQ(Str(c[0].dataHead), std::string("pw\0\0\0\0\0\0\0", 9));
  EXPECT_EQ(c[0].key, "data.dat");
  EXPECT_EQ(c[1].keyNumber, 255);
  EXPECT_EQ(c[1].lengthIn, 57000u);
  EXPECT_EQ(c[2].lengthIn, 3u);
  EXPECT_EQ(Str(c[2].dataHead), "abc");
  EXPECT_EQ(c[3].lengthIn, 2u);
  EXPECT_EQ(c[4].keyNumber, 0);
  EXPECT_TRUE(c[4].dataNull);
  EXPECT_TRUE(SameRecords(data.records, recs));
  // Two records never reach the interval of 10, so the only call is the final one.
  EXPECT_EQ(progress.counts, (std::vector<uint32_t>{2}));
}

// The first key's number is used only when the version is at least 0x60 and the file has keys:
// 0x60 with one key gives 3, while 0x5F, or 0x60 with no keys, gives 0.
TEST_F(LoadTest, InsertKeyNumberFromTheStatistics) {
  struct Case {
    uint8_t version, keys, firstKey;
    uint8_t want;
  } cases[] = {
      {0x60, 1, 3, 3}, {0x70, 2, 5, 5}, {0x5F, 1, 3, 0}, {0x60, 0, 3, 0}, {0x00, 4, 3, 0},
  };
  for (const Case& c : cases) {
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    f.stat = FakeStat(c.version, c.keys, c.firstKey);
    // The 60000-byte record needs an insert and an append, so both operations are checked for the
    // key number.
    WriteAll(seq, SeqOf({Rec(60000, 1), Rec(4, 2)}));
    int32_t st = 0;
    EXPECT_EQ(Load(seq.c_str(), "data.dat", nullptr, 1, &st, nullptr, 0), 0);
    for (const FakeCall& call : e.calls()) {
      if (call.op == RM_OP_INSERT || call.op == RM_OP_APPEND) {
        EXPECT_EQ(call.keyNumber, c.want);
      }
    }
  }
}

// Only the first two bytes must be unique, so the second and fourth records are refused with
// status 5. The load goes on past each refusal and returns the failure once the file is read.
TEST_F(LoadTest, DuplicatesAreSkippedAndReportedAtTheEnd) {
  data.uniqueLength = 2;
  std::vector<Bytes> recs = {Rec(5, 1, "aa"), Rec(5, 2, "aa"), Rec(5, 3, "bb"), Rec(5, 4, "aa")};
  EXPECT_EQ(Run(SeqOf(recs), 1), KDX_RECMGR_FAILED);
  EXPECT_EQ(detail, 5);
  EXPECT_TRUE(SameRecords(data.records, {recs[0], recs[2]}));
  EXPECT_EQ(progress.counts, (std::vector<uint32_t>{1, 2}));  // skipped records not counted
}

TEST_F(LoadTest, LongRecordsAreInsertedAndExtended) {
  std::vector<Bytes> recs = {Rec(57000, 1), Rec(57001, 2), Rec(200000, 3), Rec(3, 4)};
  EXPECT_EQ(Run(SeqOf(recs)), 0);
  EXPECT_EQ(detail, 0);
  EXPECT_TRUE(SameRecords(data.records, recs));
  EXPECT_EQ(engine.Ops(), (Ops{0, 15, 2, 2, 53, 2, 53, 53, 53, 2, 1}));
  std::vector<FakeCall> inserts = engine.CallsOf(RM_OP_INSERT);
  EXPECT_EQ(inserts[1].lengthIn, 57000u);
  EXPECT_EQ(inserts[2].lengthIn, 57000u);
  std::vector<FakeCall> appends = engine.CallsOf(RM_OP_APPEND);
  // The 57001-byte record leaves 1 byte after its first 57000. The 200000-byte one leaves 143000,
  // sent as 56980 + 56980 + 29040; with the 20-byte descriptor in front, a full piece is again
  // 57000 bytes.
  uint32_t sizes[] = {1, 56980, 56980, 29040};
  ASSERT_EQ(appends.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(appends[i].lengthIn, sizes[i] + 20);
    Bytes d(20);
    PutAppendDescriptor(d.data(), sizes[i]);
    EXPECT_EQ(Bytes(appends[i].dataHead.begin(), appends[i].dataHead.begin() + 20), d);
    EXPECT_FALSE(appends[i].keyNull);
  }
  // The data right after the descriptor continues at offset 57000, where the insert stopped.
  EXPECT_EQ(appends[0].dataHead[20], recs[1][57000]);
}

// The second record is refused at its insert, so none of its remaining 73000 bytes may be
// appended. They still have to be read past, or the third record would not be found.
TEST_F(LoadTest, LongDuplicateIsSkippedWhole) {
  data.uniqueLength = 4;
  std::vector<Bytes> recs = {Rec(60000, 1, "KEY1"), Rec(130000, 2, "KEY1"), Rec(9, 3, "KEY2")};
  EXPECT_EQ(Run(SeqOf(recs)), KDX_RECMGR_FAILED);
  EXPECT_EQ(detail, 5);
  EXPECT_TRUE(SameRecords(data.records, {recs[0], recs[2]}));
  EXPECT_EQ(engine.Ops(), (Ops{0, 15, 2, 53, 2, 2, 1}));
}

// Each format error stops the load with 4004/4032; the records before it stay.
TEST_F(LoadTest, FormatErrorsKeepTheRecordsBefore) {
  const Bytes first = {'a', 'b', 'c'};
  const std::string lead = Entry(first);
  // The last two tails test the length prefix: 2147483648 is one more than a signed 32-bit integer
  // holds, and the long run of zeros is refused although its value is 3.
  const char* tails[] = {
      "0,\r\n\x1a",
      ",x\r\n\x1a",
      "x\x1a",
      "",  // bad prefix, none, end without the mark
      "3,ab",
      "3,abcde\x1a",
      "3,abc\r\x1a",  // short record, missing CR LF
      "2147483648,x\r\n\x1a",
      "0000000000000000003,abc\r\n\x1a",
  };
  for (const char* tail : tails) {
    SCOPED_TRACE(tail);
    data.records.clear();
    progress.counts.clear();
    progress.inLoop = true;
    EXPECT_EQ(Run(lead + tail), KDX_FAILED);
    EXPECT_EQ(detail, KDX_D_SEQ_FILE);
    EXPECT_TRUE(SameRecords(data.records, {first}));
    EXPECT_EQ(progress.counts, (std::vector<uint32_t>{1}));
  }
}

// A long record that the file cannot complete is not inserted at all: its
// first part would otherwise stay in the data file as a truncated record.
TEST_F(LoadTest, LongRecordCutShortIsNotInserted) {
  Bytes big = Rec(130000, 1);
  for (size_t kept : {size_t(100000), size_t(130000), size_t(130001)}) {
    SCOPED_TRACE(kept);
    data.records.clear();
    // The cut falls inside the data at 100000, just before the CR LF at 130000, and between CR and
    // LF at 130001.
    std::string bytes = Entry(Rec(3, 2)) + "130000," + (Str(big) + "\r\n").substr(0, kept);
    EXPECT_EQ(Run(bytes), KDX_FAILED);
    EXPECT_EQ(detail, KDX_D_SEQ_FILE);
    EXPECT_EQ(data.records.size(), 1u);
  }
  // With its line end it goes in, and the missing end mark is found after it.
  data.records.clear();
  EXPECT_EQ(Run(Entry(Rec(3, 2)) + "130000," + Str(big) + "\r\n"), KDX_FAILED);
  EXPECT_EQ(detail, KDX_D_SEQ_FILE);
  EXPECT_EQ(data.records.size(), 2u);
}

// Unlike a duplicate, these statuses stop the load at once. With the append failing, two records
// are kept: the 5-byte one and the first 57000 bytes of the long one.
TEST_F(LoadTest, InsertAppendAndCloseFailures) {
  struct Case {
    const char* name;
    FakeOverride script;
    int32_t detail;
    size_t kept;
  } cases[] = {
      {"insert", {RM_OP_INSERT, 2, 80, false}, 80, 1},
      {"append", {RM_OP_APPEND, 1, 81, false}, 81, 2},  // the first part stays inserted
      // The close writes what the record manager still holds: its failure
      // is the load's.
      {"close", {RM_OP_CLOSE, 1, 82}, 82, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    e.Script(c.script);
    WriteAll(seq, SeqOf({Rec(5, 1), Rec(60000, 2), Rec(5, 3)}));
    int32_t st = 0;
    EXPECT_EQ(Load(seq.c_str(), "data.dat", nullptr, 1, &st, nullptr, 0), KDX_RECMGR_FAILED);
    EXPECT_EQ(st, c.detail);
    EXPECT_EQ(f.records.size(), c.kept);
    EXPECT_EQ(e.Ops().back(), RM_OP_CLOSE);
    EXPECT_EQ(e.OpenCount(), 0u);
  }
}

// A refused open leaves nothing to close, so open is the only operation. The other two cases fail
// with the data file open and must close it. Each still makes one progress call, with count 0.
TEST_F(LoadTest, SetUpFailures) {
  struct Case {
    const char* name;
    std::string owner;
    std::vector<FakeOverride> script;
    bool seqExists;
    uint16_t result;
    int32_t detail;
    Ops ops;
  } cases[] = {
      {"open refused", "x", {}, true, 4002, RM_STATUS_OWNER_MISMATCH, {0}},
      {"statistics fail", "", {{RM_OP_STAT, 1, 88, false}}, true, 4002, 88, {0, 15, 1}},
      {"no sequential file", "", {}, false, 4004, 4032, {0, 15, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    f.owner = c.owner;
    for (const FakeOverride& o : c.script) e.Script(o);
    TempDir d;
    std::string path = d.Path("in.seq");
    if (c.seqExists) WriteAll(path, SeqOf({Rec(5, 1)}));
    Progress p;
    g_progress = &p;
    int32_t st = 0;
    EXPECT_EQ(Load(path.c_str(), "data.dat", nullptr, 1, &st, OnProgress, 0), c.result);
    EXPECT_EQ(st, c.detail);
    EXPECT_EQ(e.Ops(), c.ops);
    EXPECT_EQ(p.counts, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(f.records.empty());
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    // p ends with this iteration, so the pointer goes back to the fixture's object.
    g_progress = &progress;
  }
}

// The final call is left out when its count was just reported: 6 records at interval 3 give 3 and
// 6, while 7 give 3, 6 and 7. An interval of 0 behaves as 1.
TEST_F(LoadTest, ProgressCounts) {
  struct Case {
    size_t records;
    uint32_t interval;
    std::vector<uint32_t> counts;
  } cases[] = {
      {7, 3, {3, 6, 7}},
      {6, 3, {3, 6}},
      {0, 3, {0}},
      {2, 0, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    data.records.clear();
    progress = Progress{};
    std::vector<Bytes> recs;
    for (size_t i = 0; i < c.records; ++i) recs.push_back(Rec(4, static_cast<unsigned>(i)));
    EXPECT_EQ(Run(SeqOf(recs), c.interval), 0);
    EXPECT_EQ(progress.counts, c.counts);
  }
}

// The cancel at 3 leaves the three inserted records in place, and no further progress call
// follows.
TEST_F(LoadTest, CancelInTheLoop) {
  std::vector<Bytes> recs;
  for (unsigned i = 0; i < 7; ++i) recs.push_back(Rec(4, i));
  progress.cancelAt = 3;
  EXPECT_EQ(Run(SeqOf(recs), 3), KDX_CANCELLED);
  EXPECT_EQ(detail, KDX_D_CANCELLED);
  EXPECT_EQ(data.records.size(), 3u);
  EXPECT_EQ(progress.counts, (std::vector<uint32_t>{3}));
}

// Two records at interval 10 make the final call the only one. Cancelling there changes the result
// code, but an earlier failure keeps its own detail: 5 for duplicates, 4032 for a format error.
TEST_F(LoadTest, CancelAtTheFinalCall) {
  struct Case {
    const char* name;
    std::string tail;
    size_t unique;
    uint16_t result;
    int32_t detail;
  } cases[] = {
      {"after success", "\x1a", 0, 4000, 4006},
      {"after skipped duplicates", "1,a\r\n\x1a", 1, 4063, 5},
      {"after a format error", "0,\r\n", 0, 4062, 4032},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data.records.clear();
    data.uniqueLength = c.unique;
    progress = Progress{};
    progress.cancelFinal = true;
    EXPECT_EQ(Run(Entry({'a'}) + Entry({'b'}) + c.tail, 10), c.result);
    EXPECT_EQ(detail, c.detail);
    EXPECT_EQ(progress.counts, (std::vector<uint32_t>{2}));
  }
}

TEST_F(LoadTest, ReleaseOrder) {
  // This replaces the hook set by the constructor, so it has to clear inLoop itself.
  engine.onCall = [this](const FakeCall& c) {
    if (c.op != RM_OP_CLOSE) return;
    EXPECT_EQ(c.trackerInUse, 1u);  // the buffer is freed after the close
    progress.inLoop = false;
  };
  EXPECT_EQ(Run(SeqOf({Rec(5, 1)})), 0);
  EXPECT_EQ(engine.Ops().back(), RM_OP_CLOSE);
}

TEST_F(LoadTest, OutOfMemory) {
  // Each round moves the allocation failure one step later, until a load finishes without meeting
  // it. The limit of 10 ends the loop if that never happens.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    WriteAll(seq, SeqOf({Rec(5, 1)}));
    HeapFailAfter(n);
    int32_t st = 0;
    uint16_t r = Load(seq.c_str(), "data.dat", nullptr, 1, &st, nullptr, 0);
    bool fired = HeapFaultFired();
    HeapFailAfter(0);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(f.records.size(), 1u);
      break;
    }
    EXPECT_EQ(r, KDX_FAILED);
    EXPECT_EQ(st, KDX_D_NO_MEMORY);
    // No engine call was made, so the memory is obtained before the data file is opened and a
    // shortage leaves that file untouched.
    EXPECT_TRUE(e.calls().empty());
    ASSERT_LT(n, 10);
  }
}

// What a save writes, a load puts back unchanged: long records, and bytes
// that look like line ends, end marks and separators.
TEST(SaveLoad, RoundTrip) {
  FakeEngine e;
  FakeFile& from = e.AddFile("from.dat");
  // The lengths lie on both sides of the 57000-byte piece limit. The last record is a single byte
  // equal to the end mark, which survives only if the loader goes by the length prefix.
  from.records = {Rec(10, 1, "\r\n\x1a,9 "), Rec(57000, 2), Rec(57001, 3), Rec(200000, 4),
                  Rec(1, 5, "\x1a")};
  FakeFile& to = e.AddFile("to.dat");
  to.stat = FakeStat(0x60, 1, 0);
  TempDir d;
  std::string path = d.Path("rt.seq");
  int32_t st = 1;
  ASSERT_EQ(Save("from.dat", path.c_str(), nullptr, 0xFFFF, nullptr, nullptr, 1, &st, nullptr, 0),
            0);
  ASSERT_EQ(Load(path.c_str(), "to.dat", nullptr, 1, &st, nullptr, 0), 0);
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(SameRecords(to.records, from.records));
}

}  // namespace
}  // namespace kdx
