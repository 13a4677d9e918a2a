// KDXCopy against the scriptable engine: the call sequence of each reading
// order, duplicates skipped, long records copied in pieces (and ordinary
// records after them), every failure and where it is reported, the progress
// protocol, release in order and memory failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_engine.h"
#include "frame/bytes.h"
#include "frame/heap_fault.h"
#include "frame/operations.h"
#include "frame/platform.h"
#include "frame/tracker.h"
#include "records.h"
#include "transfer/piece.h"

namespace kdx {
namespace {

using Ops = std::vector<uint16_t>;
using Counts = std::vector<uint32_t>;

std::vector<Bytes> Small(size_t count, size_t size = 5) {
  std::vector<Bytes> r;
  for (size_t i = 0; i < count; ++i) r.push_back(Rec(size, static_cast<unsigned>(i + 1)));
  return r;
}

struct Progress {
  Counts counts;
  uint32_t cancelAt = 0;     // cancel at the in-loop call with this count
  bool cancelAll = false;    // cancel at every call
  size_t opensAtFinal = 99;  // files still open when the last call came
};
Progress* g_progress = nullptr;
FakeEngine* g_engine = nullptr;

int16_t KDX_API OnProgress(uint32_t count, uint32_t userValue) {
  Progress& p = *g_progress;
  EXPECT_EQ(userValue, 77u);
  p.counts.push_back(count);
  p.opensAtFinal = g_engine->OpenCount();
  if (p.cancelAll || (p.cancelAt != 0 && count == p.cancelAt)) return KDX_CANCEL_REQUEST;
  return 0;
}

// One copy from "from.dat" into "to.dat" on a fresh engine; every run
// checks that nothing stays open or allocated.
class CopyRun {
 public:
  CopyRun() : source(engine.AddFile("from.dat")), target(engine.AddFile("to.dat")) {
    g_progress = &progress;
    g_engine = &engine;
    source.stat = FakeStat(0x60, 1, 0);
  }
  ~CopyRun() {
    g_progress = nullptr;
    g_engine = nullptr;
  }
  CopyRun(const CopyRun&) = delete;
  CopyRun& operator=(const CopyRun&) = delete;

  uint16_t Run(int16_t key = -1, uint32_t interval = 10, bool withCallback = true,
               const char* targetPath = "to.dat") {
    uint16_t r = Copy("from.dat", targetPath, sourceOwner, targetOwner,
                      static_cast<uint16_t>(key), interval, &detail,
                      withCallback ? OnProgress : nullptr, 77);
    EXPECT_EQ(engine.OpenCount(), 0u);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    return r;
  }

  FakeEngine engine;
  FakeFile& source;
  FakeFile& target;
  const char* sourceOwner = nullptr;
  const char* targetOwner = nullptr;
  int32_t detail = 0x5A5A5A5A;
  Progress progress;
};

TEST(Copy, OpensStatisticsAndCloses) {
  CopyRun t;
  t.source.owner = "secret";
  t.sourceOwner = "secret";
  t.source.records = Small(2);
  ASSERT_EQ(t.Run(), 0);
  EXPECT_EQ(t.detail, 0);
  EXPECT_EQ(t.engine.Ops(), (Ops{0, 0, 15, 24, 2, 24, 2, 24, 1, 1}));
  const std::vector<FakeCall>& c = t.engine.calls();
  // The owner names travel in 9 zero-filled bytes, none as nine zeros.
  EXPECT_EQ(c[0].file, "from.dat");
  EXPECT_EQ(c[0].key, "from.dat");
  EXPECT_EQ(c[0].keyNumber, 0);
  EXPECT_EQ(c[0].lengthIn, 9u);
  EXPECT_EQ(Str(c[0].dataHead), std::string("secret\0\0\0", 9));
  EXPECT_EQ(c[1].key, "to.dat");
  EXPECT_EQ(c[1].keyNumber, 255);
  EXPECT_EQ(Str(c[1].dataHead), std::string(9, '\0'));
  EXPECT_EQ(c[2].file, "from.dat");
  EXPECT_EQ(c[2].keyNumber, 255);
  EXPECT_EQ(c[2].lengthIn, 57000u);
  for (const FakeCall& call : c) {
    EXPECT_EQ(call.keyLength, 255);
    if (call.op == RM_OP_INSERT) {
      EXPECT_EQ(call.file, "to.dat");
      EXPECT_EQ(call.lengthIn, 5u);
      EXPECT_FALSE(call.keyNull);
    }
  }
  EXPECT_EQ(c[8].file, "from.dat");
  EXPECT_EQ(c[9].file, "to.dat");
  EXPECT_EQ(t.target.records, t.source.records);
}

TEST(Copy, ReadingOrders) {
  struct Case {
    const char* name;
    int16_t key;
    Bytes stat;
    Ops ops;          // the reads, after open, open and statistics
    uint8_t keyByte;  // the key number of every read and insert
  } cases[] = {
      {"physical", -1, FakeStat(0x60, 2, 3), {24, 24, 24}, 0},
      {"first key, no keys", -2, FakeStat(0x60, 0, 3), {24, 24, 24}, 0},
      {"first key, old version", -2, FakeStat(0x5F, 2, 3), {12, 6, 6}, 0},
      {"first key", -2, FakeStat(0x60, 2, 3), {12, 6, 6}, 3},
      {"key 2", 2, FakeStat(0x60, 4, 3), {12, 6, 6}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyRun t;
    t.source.stat = c.stat;
    t.source.keyCount = 4;
    t.source.records = Small(2);
    t.source.keyOrder[c.keyByte] = {1, 0};
    ASSERT_EQ(t.Run(c.key, 1, false), 0);
    Ops reads;
    for (const FakeCall& call : t.engine.calls()) {
      if (call.op == RM_OP_STEP_NEXT || call.op == RM_OP_GET_FIRST || call.op == RM_OP_GET_NEXT) {
        reads.push_back(call.op);
        EXPECT_EQ(call.keyNumber, c.keyByte);
        EXPECT_EQ(call.lengthIn, 57000u);
      }
      if (call.op == RM_OP_INSERT) {
        EXPECT_EQ(call.keyNumber, c.keyByte);
      }
    }
    EXPECT_EQ(reads, c.ops);
    std::vector<Bytes> want = t.source.records;
    if (c.ops[0] == RM_OP_GET_FIRST) std::swap(want[0], want[1]);
    EXPECT_EQ(t.target.records, want);
  }
}

// Skipped duplicates count neither in the total nor towards the interval,
// and the copy runs to the end before it reports them.
TEST(Copy, DuplicatesAreSkippedAndReportedAtTheEnd) {
  CopyRun t;
  t.target.uniqueLength = 2;
  const std::vector<Bytes> recs = {Rec(5, 1, "aa"), Rec(5, 2, "aa"), Rec(5, 3, "bb"),
                                   Rec(5, 4, "aa"), Rec(5, 5, "cc")};
  t.source.records = recs;
  EXPECT_EQ(t.Run(-1, 2), KDX_RECMGR_FAILED);
  EXPECT_EQ(t.detail, 5);
  EXPECT_EQ(t.target.records, (std::vector<Bytes>{recs[0], recs[2], recs[4]}));
  EXPECT_EQ(t.progress.counts, (Counts{2, 3}));
}

TEST(Copy, LongRecordsAreInsertedAndExtendedByPieces) {
  CopyRun t;
  // Three pieces after the first read, a remainder of exactly one piece,
  // then an ordinary record in long-record mode.
  t.source.records = {Rec(57000 + 56980 + 1, 1), Rec(57000 + 56980, 2), Rec(7, 3)};
  ASSERT_EQ(t.Run(), 0);
  EXPECT_EQ(t.detail, 0);
  EXPECT_EQ(t.target.records, t.source.records);
  EXPECT_EQ(t.engine.Ops(), (Ops{0, 0, 15,                     //
                                 24, 2, 22, 23, 53, 23, 53,    // 57000 + 56980 + 1
                                 24, 2, 22, 23, 53, 23,        // 57000 + 56980, then 103
                                 24, 2, 22, 23,                // 7, then 103
                                 24, 1, 1}));
  std::vector<FakeCall> inserts = t.engine.CallsOf(RM_OP_INSERT);
  EXPECT_EQ(inserts[0].lengthIn, 57000u);
  EXPECT_EQ(inserts[1].lengthIn, 57000u);
  EXPECT_EQ(inserts[2].lengthIn, 7u);
  std::vector<FakeCall> appends = t.engine.CallsOf(RM_OP_APPEND);
  uint32_t sizes[] = {56980, 1, 56980};
  ASSERT_EQ(appends.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(appends[i].file, "to.dat");
    EXPECT_EQ(appends[i].lengthIn, sizes[i] + 20);
    Bytes d(20);
    PutAppendDescriptor(d.data(), sizes[i]);
    EXPECT_EQ(Bytes(appends[i].dataHead.begin(), appends[i].dataHead.begin() + 20), d);
  }
  EXPECT_EQ(appends[1].dataHead[20], t.source.records[0].back());
  for (const FakeCall& p : t.engine.CallsOf(RM_OP_GET_POSITION)) {
    EXPECT_EQ(p.file, "from.dat");
    EXPECT_EQ(p.keyNumber, 255);
    EXPECT_EQ(p.lengthIn, 4u);
  }
  std::vector<FakeCall> pieces = t.engine.CallsOf(RM_OP_GET_DIRECT);
  for (const FakeCall& p : pieces) {
    EXPECT_EQ(p.keyNumber, 254);
    EXPECT_EQ(p.lengthIn, 56980u);
  }
  Bytes d(24);
  PutPieceDescriptor(d.data(), FakePosition(0), 56980);
  EXPECT_EQ(Bytes(pieces[0].dataHead.begin(), pieces[0].dataHead.begin() + 24), d);
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[3].status, RM_STATUS_NO_BYTES_LEFT);
  EXPECT_EQ(pieces[4].status, RM_STATUS_NO_BYTES_LEFT);
}

// A piece read that succeeds without a byte ends the record instead of
// asking again forever; the record is taken as complete.
TEST(Copy, EmptyPieceEndsTheRecord) {
  CopyRun t;
  t.source.records = {Rec(60000, 1), Rec(9, 2)};
  t.engine.Script({RM_OP_GET_DIRECT, 1, RM_STATUS_OK, false, 0});
  ASSERT_EQ(t.Run(), 0);
  EXPECT_EQ(t.detail, 0);
  const std::vector<Bytes>& got = t.target.records;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Bytes(t.source.records[0].begin(), t.source.records[0].begin() + 57000));
  EXPECT_EQ(got[1], t.source.records[1]);
  EXPECT_EQ(t.progress.counts, (Counts{2}));
}

TEST(Copy, FailuresAndWhereTheyAreReported) {
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    int16_t key;
    std::vector<FakeOverride> script;
    size_t unique;  // the target's unique key length
    uint16_t result;
    int32_t detail;
    size_t kept;       // records in the target afterwards
    size_t keptBytes;  // bytes of its last record
    uint32_t count;    // the final progress count
  } cases[] = {
      {"key the source lacks", Small(3), 5, {}, 0, 4002, RM_STATUS_OTHER_INVALID_KEY_NUMBER, 0, 0,
       0},
      {"read", Small(3), -1, {{RM_OP_STEP_NEXT, 2, 80, false}}, 0, 4002, 80, 1, 5, 1},
      {"read 22 without bytes", Small(3), -1, {{RM_OP_STEP_NEXT, 2, 22, false, 0}}, 0, 4002, 22, 1,
       5, 1},
      {"insert", Small(3), -1, {{RM_OP_INSERT, 2, 80, false}}, 0, 4024, 80, 1, 5, 1},
      {"long insert", {Rec(60000, 1)}, -1, {{RM_OP_INSERT, 1, 80, false}}, 0, 4024, 80, 0, 0, 0},
      {"long duplicate", {Rec(60000, 1, "aa"), Rec(60000, 2, "aa")}, -1, {}, 2, 4024, 5, 1,
       60000, 1},
      {"position", {Rec(60000, 1)}, -1, {{RM_OP_GET_POSITION, 1, 8, false}}, 0, 4002, 8, 1, 57000,
       0},
      {"piece", {Rec(200000, 1)}, -1, {{RM_OP_GET_DIRECT, 2, 80, false}}, 0, 4002, 80, 1,
       57000 + 56980, 0},
      {"piece refused 6", {Rec(60000, 1)}, -1, {{RM_OP_GET_DIRECT, 1, 6, false}}, 0, 4002, 22, 1,
       57000, 0},
      {"piece refused 107", {Rec(60000, 1)}, -1, {{RM_OP_GET_DIRECT, 1, 107, false}}, 0, 4002, 22,
       1, 57000, 0},
      {"append", {Rec(200000, 1)}, -1, {{RM_OP_APPEND, 2, 81, false}}, 0, 4024, 81, 1,
       57000 + 56980, 0},
      {"append refused 107", {Rec(60000, 1)}, -1, {{RM_OP_APPEND, 1, 107, false}}, 0, 4024, 22, 1,
       57000, 0},
      {"source close", Small(2), -1, {{RM_OP_CLOSE, 1, 82}}, 0, 4002, 82, 2, 5, 2},
      {"target close", Small(2), -1, {{RM_OP_CLOSE, 2, 83}}, 0, 4024, 83, 2, 5, 2},
      {"close after a failure", Small(2), -1, {{RM_OP_INSERT, 2, 80, false}, {RM_OP_CLOSE, 0, 83}},
       0, 4024, 80, 1, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyRun t;
    t.source.records = c.records;
    t.target.uniqueLength = c.unique;
    for (const FakeOverride& o : c.script) t.engine.Script(o);
    EXPECT_EQ(t.Run(c.key), c.result);
    EXPECT_EQ(t.detail, c.detail);
    ASSERT_EQ(t.target.records.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(t.target.records.back().size(), c.keptBytes);
    }
    EXPECT_EQ(t.progress.counts, (Counts{c.count}));
  }
}

TEST(Copy, SetUpFailuresCloseWhatWasOpened) {
  struct Case {
    const char* name;
    const char* targetPath;
    std::vector<FakeOverride> script;
    int32_t detail;
    Ops ops;
  } cases[] = {
      {"source open", "to.dat", {{RM_OP_OPEN, 1, 46, false}}, 46, {0}},
      {"target open", "missing.dat", {}, RM_STATUS_FILE_NOT_FOUND, {0, 0, 1}},
      {"statistics", "to.dat", {{RM_OP_STAT, 1, 88, false}}, 88, {0, 0, 15, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyRun t;
    t.source.records = Small(2);
    for (const FakeOverride& o : c.script) t.engine.Script(o);
    EXPECT_EQ(t.Run(-1, 1, true, c.targetPath), KDX_RECMGR_FAILED);
    EXPECT_EQ(t.detail, c.detail);
    EXPECT_EQ(t.engine.Ops(), c.ops);
    EXPECT_EQ(t.progress.counts, (Counts{0}));
  }
}

TEST(Copy, ProgressCounts) {
  struct Case {
    size_t records;
    uint32_t interval;
    Counts counts;
  } cases[] = {
      {25, 10, {10, 20, 25}},
      {20, 10, {10, 20}},
      {3, 0, {1, 2, 3}},
      {0, 10, {0}},
      {1, 0x10001, {1}},  // only the low 16 bits of the slot count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    CopyRun t;
    t.source.records = Small(c.records);
    EXPECT_EQ(t.Run(-1, c.interval), 0);
    EXPECT_EQ(t.progress.counts, c.counts);
    EXPECT_EQ(t.target.records.size(), c.records);
  }
}

TEST(Copy, CancelInTheLoopStopsWithoutAFinalCall) {
  CopyRun t;
  t.source.records = Small(25);
  t.progress.cancelAt = 10;
  EXPECT_EQ(t.Run(-1, 10), KDX_CANCELLED);
  EXPECT_EQ(t.detail, KDX_D_CANCELLED);
  EXPECT_EQ(t.target.records.size(), 10u);
  EXPECT_EQ(t.progress.counts, (Counts{10}));
}

TEST(Copy, CancelAtTheFinalCall) {
  struct Case {
    const char* name;
    std::vector<FakeOverride> script;
    size_t unique;
    uint16_t result;
    int32_t detail;
    uint32_t count;
  } cases[] = {
      {"after success", {}, 0, 4000, 4006, 3},
      {"after an insert failure", {{RM_OP_INSERT, 3, 80, false}}, 0, 4000, 4006, 2},
      {"after a read failure", {{RM_OP_STEP_NEXT, 3, 80, false}}, 0, 4063, 80, 2},
      // Skipped duplicates are reported only after the final call.
      {"after skipped duplicates", {}, 1, 4000, 4006, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyRun t;
    t.source.records = {Rec(5, 1, "a"), Rec(5, 2, "b"), Rec(5, 3, "a")};
    t.target.uniqueLength = c.unique;
    for (const FakeOverride& o : c.script) t.engine.Script(o);
    t.progress.cancelAll = true;  // with 3 records and interval 10, only the final call comes
    EXPECT_EQ(t.Run(-1, 10), c.result);
    EXPECT_EQ(t.detail, c.detail);
    EXPECT_EQ(t.progress.counts, (Counts{c.count}));
  }
}

// The final call comes while both files are open; then the buffer's lock,
// the source, the target and the buffer are released in that order.
TEST(Copy, ReleaseOrder) {
  CopyRun t;
  t.source.records = Small(3);
  std::vector<std::string> closes;
  t.engine.onCall = [&](const FakeCall& c) {
    if (c.op != RM_OP_CLOSE) return;
    closes.push_back(c.file);
    EXPECT_EQ(c.trackerInUse, 1u);  // the buffer is freed after both closes
  };
  EXPECT_EQ(t.Run(), 0);
  EXPECT_EQ(t.progress.opensAtFinal, 2u);
  EXPECT_EQ(closes, (std::vector<std::string>{"from.dat", "to.dat"}));
}

// A transfer buffer that cannot be freed fails a copy that went well, but
// not one that skipped duplicates.
TEST(Copy, BufferThatCannotBeFreed) {
  for (size_t unique : {size_t(0), size_t(1)}) {
    SCOPED_TRACE(unique);
    CopyRun t;
    t.source.records = {Rec(5, 1, "a"), Rec(5, 2, "a")};
    t.target.uniqueLength = unique;
    void* buffer = nullptr;
    t.engine.onCall = [&](const FakeCall& c) {
      if (c.op == RM_OP_STAT) buffer = const_cast<void*>(c.data);
      // Take the buffer's tracker entry away behind the copy's back: the
      // first item of a fresh table has index 24.
      if (c.op == RM_OP_CLOSE && c.file == "to.dat") {
        ASSERT_TRUE(TrackerRemove(buffer, 24, kKindBuffer));
      }
    };
    EXPECT_EQ(t.Run(-1, 1, false), unique ? KDX_RECMGR_FAILED : KDX_FAILED);
    EXPECT_EQ(t.detail, unique ? 5 : KDX_D_FREE);
    HeapRelease(buffer);
  }
}

// The transfer buffer and the tracker table are all a copy allocates.
TEST(Copy, OutOfMemory) {
  for (long n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    CopyRun t;
    t.source.records = Small(1);
    HeapFailAfter(n);
    uint16_t r = t.Run();
    bool fired = HeapFaultFired();
    HeapFailAfter(0);
    EXPECT_EQ(fired, n < 3);
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(t.target.records.size(), 1u);
      continue;
    }
    EXPECT_EQ(r, KDX_FAILED);
    EXPECT_EQ(t.detail, KDX_D_NO_MEMORY);
    EXPECT_TRUE(t.engine.calls().empty());
    EXPECT_EQ(t.progress.counts, (Counts{0}));
  }
}

}  // namespace
}  // namespace kdx
