// KDXSave against the scriptable engine: the call sequence of each reading
// order and of the piece-read probe, every row of the read-status table,
// long records, the failure rows, the progress protocol, release on every
// path, memory and write failures.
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

constexpr uint32_t kPhysical = 0xFFFF;  // key number -1 in its slot

// Compares file contents, naming the first difference instead of printing
// records of many kilobytes.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at byte " << i;
}

// The sequential file that holds these records in the short form (and the
// long form for those above 57000 bytes), with or without the end mark.
std::string SeqOf(const std::vector<Bytes>& records, bool endMark = true) {
  std::string s;
  for (const Bytes& r : records) {
    std::string digits = std::to_string(r.size());
    if (r.size() > 57000) digits = std::string(10 - digits.size(), '0') + digits;
    s += digits + "," + Str(r) + "\r\n";
  }
  if (endMark) s += '\x1a';
  return s;
}

Bytes Descriptor(uint32_t position, uint32_t wanted) {
  Bytes d(RM_PIECE_DESCRIPTOR_SIZE);
  PutPieceDescriptor(d.data(), position, wanted);
  return d;
}

Bytes Head(const FakeCall& c, size_t n) {
  return Bytes(c.dataHead.begin(),
               c.dataHead.begin() + static_cast<long>(std::min(n, c.dataHead.size())));
}

// The progress callback of the tests: records every count and answers 4006
// at the chosen counts.
struct Progress {
  std::vector<uint32_t> counts;
  std::vector<uint32_t> userValues;
  uint32_t cancelAt = 0;     // an intermediate count that cancels
  bool cancelFinal = false;  // the final call cancels
  uint32_t interval = 1;
};
Progress* g_progress = nullptr;

int16_t KDX_API OnProgress(uint32_t count, uint32_t userValue) {
  Progress& p = *g_progress;
  p.counts.push_back(count);
  p.userValues.push_back(userValue);
  if (p.cancelAt != 0 && count == p.cancelAt) return KDX_CANCEL_REQUEST;
  bool final = count == 0 || count % p.interval != 0;
  if (p.cancelFinal && final) return KDX_CANCEL_REQUEST;
  return 0;
}

class SaveTest : public ::testing::Test {
 protected:
  SaveTest() : data(engine.AddFile("data.dat")) { g_progress = &progress; }
  ~SaveTest() override { g_progress = nullptr; }

  struct Args {
    const char* index = nullptr;
    uint32_t key = kPhysical;
    const char* owner = nullptr;
    const char* indexOwner = nullptr;
    uint32_t interval = 10;
    bool callback = true;
    const char* seqPath = nullptr;
  };

  uint16_t Run(const Args& a) {
    progress.interval = a.interval == 0 ? 1 : a.interval;
    std::string path = a.seqPath ? a.seqPath : seq;
    uint16_t r = Save("data.dat", path.c_str(), a.index, a.key, a.owner, a.indexOwner, a.interval,
                      &detail, a.callback ? OnProgress : nullptr, 0x1234);
    // Whatever the path, nothing stays open or allocated.
    EXPECT_EQ(engine.OpenCount(), 0u);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    return r;
  }
  uint16_t Run() { return Run(Args{}); }

  std::string Written() { return Str(ReadAll(seq)); }

  void AddRecords(FakeFile& f, size_t count, size_t size) {
    for (size_t i = 0; i < count; ++i) f.records.push_back(Rec(size, static_cast<unsigned>(i)));
  }

  FakeEngine engine;
  FakeFile& data;
  TempDir dir;
  std::string seq = dir.Path("out.seq");
  int32_t detail = 0x5A5A5A5A;
  Progress progress;
};

using Ops = std::vector<uint16_t>;

TEST_F(SaveTest, PhysicalOrderCallSequence) {
  data.owner = "secret";
  data.records = {Rec(40, 1), Rec(10, 2), Rec(57000, 3)};
  Args a;
  a.owner = "secret";
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(engine.Ops(), (Ops{0, 33, 22, 23, 15, 33, 24, 24, 24, 1}));
  const std::vector<FakeCall>& c = engine.calls();
  for (const FakeCall& call : c) EXPECT_EQ(call.keyLength, 255);

  // Open: owner name with its zero in a 9-byte area, the path as key.
  EXPECT_EQ(c[0].keyNumber, 0);
  EXPECT_EQ(c[0].lengthIn, 9u);
  EXPECT_EQ(Str(c[0].dataHead), std::string("secret\0\0\0", 9));
  EXPECT_EQ(c[0].key, "data.dat");
  // The probe: step first into 34 bytes, position, piece of 34 bytes.
  EXPECT_EQ(c[1].keyNumber, 0);
  EXPECT_EQ(c[1].lengthIn, 34u);
  EXPECT_TRUE(c[1].keyNull);
  EXPECT_EQ(c[1].status, RM_STATUS_RECORD_TOO_LONG);
  EXPECT_EQ(c[2].keyNumber, 0);
  EXPECT_EQ(c[2].lengthIn, 34u);
  EXPECT_TRUE(c[2].keyNull);
  EXPECT_EQ(c[3].keyNumber, 254);
  EXPECT_EQ(c[3].lengthIn, 34u);
  EXPECT_EQ(Head(c[3], 24), Descriptor(FakePosition(0), 34));
  EXPECT_FALSE(c[3].keyNull);
  // Statistics, then the physical reads with the whole buffer.
  EXPECT_EQ(c[4].keyNumber, 255);
  EXPECT_EQ(c[4].lengthIn, 57000u);
  for (size_t i = 5; i <= 8; ++i) {
    EXPECT_EQ(c[i].keyNumber, 255);
    EXPECT_EQ(c[i].lengthIn, 57000u);
    EXPECT_FALSE(c[i].keyNull);
  }
  EXPECT_EQ(c[8].status, RM_STATUS_END_OF_FILE);
  // Close: no buffers, length 0, key number 0.
  EXPECT_EQ(c[9].keyNumber, 0);
  EXPECT_EQ(c[9].lengthIn, 0u);
  EXPECT_TRUE(c[9].dataNull);
  EXPECT_TRUE(c[9].keyNull);

  EXPECT_TRUE(SameBytes(Written(), SeqOf(data.records)));
  EXPECT_EQ(progress.counts, (std::vector<uint32_t>{3}));
  EXPECT_EQ(progress.userValues, (std::vector<uint32_t>{0x1234}));
}

TEST_F(SaveTest, KeyOrderCallSequence) {
  data.records = {Rec(5, 1), Rec(6, 2), Rec(7, 3)};
  data.keyCount = 3;
  data.keyOrder[2] = {2, 0, 1};
  Args a;
  a.key = 2;
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(engine.Ops(), (Ops{0, 33, 22, 23, 15, 12, 6, 6, 6, 1}));
  for (const FakeCall& c : engine.calls())
    if (c.op == 12 || c.op == 6) {
      EXPECT_EQ(c.keyNumber, 2);
      EXPECT_EQ(c.lengthIn, 57000u);
    }
  EXPECT_TRUE(SameBytes(Written(), SeqOf({data.records[2], data.records[0], data.records[1]})));
}

TEST_F(SaveTest, IndexOrderCallSequence) {
  data.records = {Rec(5, 1), Rec(6, 2), Rec(7, 3)};
  FakeFile& index = engine.AddFile("index.idx");
  index.owner = "iown";
  for (size_t i : {2, 0, 1}) {
    Bytes r(4);
    PutU32(r.data(), 0, FakePosition(i));
    Bytes key = Rec(8, static_cast<unsigned>(i));
    r.insert(r.end(), key.begin(), key.end());
    index.records.push_back(r);
  }
  Args a;
  a.index = "index.idx";
  a.key = 119;  // not used with an index file
  a.indexOwner = "iown";
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(engine.Ops(), (Ops{0, 33, 22, 23, 15, 0, 12, 23, 6, 23, 6, 23, 6, 1, 1}));
  const std::vector<FakeCall>& c = engine.calls();
  EXPECT_EQ(c[5].key, "index.idx");
  EXPECT_EQ(c[5].lengthIn, 9u);
  EXPECT_EQ(c[5].keyNumber, 0);
  EXPECT_EQ(Str(c[5].dataHead), std::string("iown\0\0\0\0\0", 9));
  size_t reads = 0;
  for (size_t i = 6; i < 13; ++i) {
    if (c[i].op == 12 || c[i].op == 6) {
      EXPECT_EQ(c[i].file, "index.idx");
      EXPECT_EQ(c[i].lengthIn, 255u);
      EXPECT_EQ(c[i].keyNumber, 0);
      EXPECT_EQ(c[i].key.substr(0, 9), "index.idx");
    } else {
      EXPECT_EQ(c[i].file, "data.dat");
      EXPECT_EQ(c[i].keyNumber, 255);
      EXPECT_EQ(c[i].lengthIn, 57000u);
      EXPECT_EQ(GetU32(c[i].dataHead.data(), 0), FakePosition(reads == 0 ? 2 : reads == 1 ? 0 : 1));
      ++reads;
    }
  }
  EXPECT_EQ(c[13].file, "data.dat");  // data file closed first
  EXPECT_EQ(c[14].file, "index.idx");
  EXPECT_TRUE(SameBytes(Written(), SeqOf({data.records[2], data.records[0], data.records[1]})));
}

// Without an index owner name the open gets an empty one, not the bytes the
// statistics call left at the start of the buffer.
TEST_F(SaveTest, IndexOpenWithoutOwnerSendsAnEmptyName) {
  data.records = {Rec(5, 1)};
  data.stat = Rec(200, 9);
  engine.AddFile("index.idx");
  Args a;
  a.index = "index.idx";
  EXPECT_EQ(Run(a), 0);
  std::vector<FakeCall> opens = engine.CallsOf(0);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].dataHead, Bytes(9, 0));
  EXPECT_EQ(opens[1].dataHead, Bytes(9, 0));
  EXPECT_TRUE(SameBytes(Written(), SeqOf({})));
}

TEST_F(SaveTest, LongRecordsAreReadInPiecesAndWrittenInTheLongForm) {
  data.records = {Rec(57000, 1), Rec(57001, 2), Rec(200000, 3), Rec(57000 + 56976, 4), Rec(3, 5)};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(detail, 0);
  std::string want = SeqOf(data.records);
  EXPECT_EQ(want.substr(0, 6), "57000,");
  EXPECT_EQ(want.substr(57008, 11), "0000057001,");
  EXPECT_TRUE(SameBytes(Written(), want));

  // Each long record: its position, then pieces of 56976 bytes until one is
  // shorter or none remain.
  struct Piece {
    size_t record;
    uint32_t got;
    uint16_t status;
  } pieces[] = {{1, 1, 0}, {2, 56976, 0}, {2, 56976, 0}, {2, 29048, 0}, {3, 56976, 0}, {3, 0, 103}};
  std::vector<FakeCall> direct = engine.CallsOf(23);
  ASSERT_EQ(direct.size(), 1 + std::size(pieces));  // the probe's, then the pieces
  for (size_t i = 0; i < std::size(pieces); ++i) {
    const FakeCall& c = direct[i + 1];
    EXPECT_EQ(c.keyNumber, 254);
    EXPECT_EQ(c.lengthIn, 57000u);
    EXPECT_EQ(Head(c, 24), Descriptor(FakePosition(pieces[i].record), 56976));
    EXPECT_EQ(c.lengthOut, pieces[i].got);
    EXPECT_EQ(c.status, pieces[i].status);
  }
  std::vector<FakeCall> positions = engine.CallsOf(22);
  ASSERT_EQ(positions.size(), 4u);  // the probe's and one per long record
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(positions[i].lengthIn, 4u);
    EXPECT_EQ(positions[i].keyNumber, 0);
    EXPECT_TRUE(positions[i].keyNull);
  }
}

TEST_F(SaveTest, LongRecordWithoutPieceReadsFailsAfterTheRecordsBefore) {
  data.pieceReads = false;
  data.records = {Rec(50, 1), Rec(10, 2), Rec(60000, 3), Rec(10, 4)};
  EXPECT_EQ(Run(), KDX_RECMGR_FAILED);
  EXPECT_EQ(detail, 22);
  EXPECT_TRUE(SameBytes(Written(), SeqOf({data.records[0], data.records[1]})));
  EXPECT_EQ(engine.CallsOf(24).size(), 2u);  // no read after the long record
}

// The probe decides whether long records can be saved; it never fails the
// save itself.
TEST_F(SaveTest, PieceReadProbe) {
  struct Case {
    const char* name;
    size_t firstSize;
    std::vector<FakeOverride> script;
    bool pieces;   // the engine supports them at all
    Ops probeOps;  // the calls between the open and the statistics
    bool supported;
  } cases[] = {
      {"long first record", 40, {}, true, {33, 22, 23}, true},
      {"short first record, nothing left", 20, {}, true, {33, 22, 23}, true},
      {"first record of 34 bytes", 34, {}, true, {33, 22, 23}, true},
      {"step first answers 97", 40, {{33, 1, 97}}, true, {33, 22, 23}, true},
      {"step first fails", 40, {{33, 1, 80, false}}, true, {33}, false},
      {"position fails", 40, {{22, 1, 8, false}}, true, {33, 22}, false},
      {"piece read refused", 40, {}, false, {33, 22, 23}, false},
      {"piece read fails otherwise", 40, {{23, 1, 62, false}}, true, {33, 22, 23}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    f.pieceReads = c.pieces;
    f.records = {Rec(c.firstSize, 1), Rec(70000, 2)};
    for (const FakeOverride& o : c.script) e.Script(o);
    int32_t st = 0;
    uint16_t r =
        Save("data.dat", seq.c_str(), nullptr, kPhysical, nullptr, nullptr, 1, &st, nullptr, 0);
    Ops ops = e.Ops();
    ASSERT_GE(ops.size(), 2 + c.probeOps.size());
    EXPECT_EQ(Ops(ops.begin() + 1, ops.begin() + 1 + static_cast<long>(c.probeOps.size())),
              c.probeOps);
    EXPECT_EQ(ops[1 + c.probeOps.size()], 15);
    if (c.supported) {
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(SameBytes(Written(), SeqOf(f.records)));
    } else {
      EXPECT_EQ(r, KDX_RECMGR_FAILED);
      EXPECT_EQ(st, 22);
      EXPECT_TRUE(SameBytes(Written(), SeqOf({f.records[0]})));
    }
  }
}

TEST_F(SaveTest, EmptyFile) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(engine.Ops(), (Ops{0, 33, 15, 33, 1}));  // the probe stops at the end of file
  EXPECT_EQ(ReadAll(seq), Bytes{26});
  EXPECT_EQ(progress.counts, (std::vector<uint32_t>{0}));
}

// The outcome of a read by its status and length; the second record's read
// (the first step next) is scripted.
TEST_F(SaveTest, ReadStatusTable) {
  const std::vector<Bytes> recs = {Rec(10, 1), Rec(30, 2), Rec(10, 3)};
  struct Case {
    const char* name;
    std::vector<FakeOverride> script;
    uint16_t result;
    int32_t detail;
    std::vector<size_t> written;
  } cases[] = {
      {"ordinary records", {}, 0, 0, {0, 1, 2}},
      {"end of file", {{24, 1, 9, false}}, 0, 0, {0}},
      {"too long, nothing returned", {{24, 1, 22, false, 0}}, 4002, 22, {0}},
      {"failure, buffer length unchanged", {{24, 1, 80, false}}, 4002, 80, {0}},
      {"failure with part of a record: deferred", {{24, 1, 80}}, 4002, 80, {0, 1, 2}},
      {"a later deferred status replaces an earlier",
       {{24, 1, 80}, {24, 2, 81}},
       4002,
       81,
       {0, 1, 2}},
      {"failure with nothing returned", {{24, 1, 80, false, 0}}, 4002, 80, {0}},
      {"negative status", {{24, 1, 0xFFFE, false}}, 4002, -2, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    f.records = recs;
    for (const FakeOverride& o : c.script) e.Script(o);
    int32_t st = 0;
    EXPECT_EQ(
        Save("data.dat", seq.c_str(), nullptr, kPhysical, nullptr, nullptr, 1, &st, nullptr, 0),
        c.result);
    EXPECT_EQ(st, c.detail);
    std::vector<Bytes> want;
    for (size_t i : c.written) want.push_back(recs[i]);
    EXPECT_TRUE(SameBytes(Written(), SeqOf(want)));
    EXPECT_EQ(e.OpenCount(), 0u);
  }
}

TEST_F(SaveTest, FailureRows) {
  struct Case {
    const char* name;
    std::string dataOwner;  // required by the data file
    bool withIndex;
    std::vector<FakeOverride> script;
    bool badSeqPath;
    uint16_t result;
    int32_t detail;
    Ops ops;
    bool seqCreated;
    size_t written;
  } cases[] = {
      {"data file open refused", "other", false, {}, false, 4002, RM_STATUS_OWNER_MISMATCH, {0}, false,
       0},
      {"statistics fail",
       "",
       false,
       {{15, 1, 88, false}},
       false,
       4002,
       88,
       {0, 33, 22, 23, 15, 1},
       false,
       0},
      {"index open fails",
       "",
       true,
       {{0, 2, 12, false}},
       false,
       4023,
       12,
       {0, 33, 22, 23, 15, 0, 1},
       false,
       0},
      {"sequential file cannot be created",
       "",
       true,
       {},
       true,
       4004,
       4032,
       {0, 33, 22, 23, 15, 0, 1, 1},
       false,
       0},
      {"index record too long",
       "",
       true,
       {{12, 1, 22, false}},
       false,
       4023,
       22,
       {0, 33, 22, 23, 15, 0, 12, 1, 1},
       true,
       0},
      {"index read fails",
       "",
       true,
       {{6, 1, 77, false}},
       false,
       4002,
       77,
       {0, 33, 22, 23, 15, 0, 12, 23, 6, 1, 1},
       true,
       1},
      {"direct read by index fails",
       "",
       true,
       {{23, 2, 43, false}},
       false,
       4002,
       43,
       {0, 33, 22, 23, 15, 0, 12, 23, 1, 1},
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    f.owner = c.dataOwner;
    f.records = {Rec(10, 1), Rec(20, 2)};
    if (c.withIndex) {
      FakeFile& idx = e.AddFile("index.idx");
      for (size_t i : {1, 0}) {
        Bytes r(4);
        PutU32(r.data(), 0, FakePosition(i));
        idx.records.push_back(r);
      }
    }
    for (const FakeOverride& o : c.script) e.Script(o);
    TempDir d;
    std::string path = c.badSeqPath ? d.Path("missing/out.seq") : d.Path("out.seq");
    Progress p;
    g_progress = &p;
    int32_t st = 0;
    EXPECT_EQ(Save("data.dat", path.c_str(), c.withIndex ? "index.idx" : nullptr, kPhysical,
                   nullptr, nullptr, 5, &st, OnProgress, 7),
              c.result);
    EXPECT_EQ(st, c.detail);
    EXPECT_EQ(e.Ops(), c.ops);
    EXPECT_EQ(FileExists(path), c.seqCreated);
    if (c.seqCreated) {
      EXPECT_TRUE(
          SameBytes(Str(ReadAll(path)), SeqOf(std::vector<Bytes>(c.written, f.records[1]))));
    }
    EXPECT_EQ(p.counts, (std::vector<uint32_t>{static_cast<uint32_t>(c.written)}));
    EXPECT_EQ(e.OpenCount(), 0u);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    g_progress = &progress;
  }
}

// A piece read that fails writes nothing of what the buffer holds: the
// record keeps the bytes read before it, with a prefix that counts them.
TEST_F(SaveTest, FailedPieceReadKeepsOnlyTheBytesRead) {
  data.records = {Rec(10, 1), Rec(200000, 2), Rec(10, 3)};
  engine.Script({23, 3, 80, false, 500});  // the probe's, the first piece, then this
  EXPECT_EQ(Run(), KDX_RECMGR_FAILED);
  EXPECT_EQ(detail, 80);
  Bytes partial(data.records[1].begin(), data.records[1].begin() + 57000 + 56976);
  EXPECT_TRUE(SameBytes(Written(), SeqOf({data.records[0], partial})));
  EXPECT_EQ(Written().substr(15, 11), "0000113976,");
  EXPECT_EQ(engine.CallsOf(24).size(), 1u);
}

// Status 9 from a piece read ends the save as a success, with the record
// as far as it was read.
TEST_F(SaveTest, EndOfFileFromAPieceReadIsSuccess) {
  data.records = {Rec(60000, 1)};
  engine.Script({23, 2, 9, false, 0});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(detail, 0);
  std::string partial = Str(data.records[0]).substr(0, 57000);
  EXPECT_TRUE(SameBytes(Written(), "0000057000," + partial + "\r\n\x1a"));
}

TEST_F(SaveTest, ProgressCounts) {
  struct Case {
    size_t records;
    uint32_t interval;
    std::vector<uint32_t> counts;
  } cases[] = {
      {25, 10, {10, 20, 25}}, {20, 10, {10, 20}},
      {0, 10, {0}},           {3, 0, {1, 2, 3}},  // 0 is taken as 1
      {12, 5, {5, 10, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    AddRecords(f, c.records, 7);
    Progress p;
    p.interval = c.interval == 0 ? 1 : c.interval;
    g_progress = &p;
    int32_t st = 1;
    EXPECT_EQ(Save("data.dat", seq.c_str(), nullptr, kPhysical, nullptr, nullptr, c.interval, &st,
                   OnProgress, 0),
              0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(p.counts, c.counts);
    EXPECT_TRUE(SameBytes(Written(), SeqOf(f.records)));
    g_progress = &progress;
  }
}

TEST_F(SaveTest, CancelInTheLoopKeepsAWholeFile) {
  AddRecords(data, 25, 7);
  progress.cancelAt = 10;
  EXPECT_EQ(Run(), KDX_CANCELLED);
  EXPECT_EQ(detail, KDX_D_CANCELLED);
  EXPECT_EQ(progress.counts, (std::vector<uint32_t>{10}));  // no final call
  EXPECT_TRUE(SameBytes(
      Written(), SeqOf(std::vector<Bytes>(data.records.begin(), data.records.begin() + 10))));
  EXPECT_EQ(engine.CallsOf(24).size(), 9u);  // nothing read after the 10th record
}

TEST_F(SaveTest, CancelAtTheFinalCall) {
  struct Case {
    const char* name;
    size_t records;
    std::vector<FakeOverride> script;
    bool withIndex;
    uint16_t result;
    int32_t detail;
    std::vector<uint32_t> counts;
  } cases[] = {
      {"after success", 25, {}, false, 4000, 4006, {10, 20, 25}},
      {"after a read failure", 25, {{24, 4, 80, false}}, false, 4063, 80, {4}},
      {"after a deferred status", 3, {{24, 1, 80}}, false, 4063, 80, {3}},
      {"after an index failure", 2, {{12, 1, 22, false}}, true, 4000, 4006, {0}},
      {"after a sequential file failure", 2, {}, false, 4062, 4032, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    AddRecords(f, c.records, 7);
    if (c.withIndex) e.AddFile("index.idx");
    for (const FakeOverride& o : c.script) e.Script(o);
    Progress p;
    p.interval = 10;
    p.cancelFinal = true;
    g_progress = &p;
    TempDir d;
    std::string path = c.result == 4062 ? d.Path("missing/out.seq") : d.Path("out.seq");
    int32_t st = 0;
    EXPECT_EQ(Save("data.dat", path.c_str(), c.withIndex ? "index.idx" : nullptr, kPhysical,
                   nullptr, nullptr, 10, &st, OnProgress, 0),
              c.result);
    EXPECT_EQ(st, c.detail);
    EXPECT_EQ(p.counts, c.counts);
    g_progress = &progress;
  }
}

// Release order: the data file's close, the index file's, then the
// sequential file (already ended by its mark), then the buffer.
TEST_F(SaveTest, ReleaseInOrder) {
  data.records = {Rec(5, 1)};
  FakeFile& index = engine.AddFile("index.idx");
  Bytes r(4);
  PutU32(r.data(), 0, FakePosition(0));
  index.records.push_back(r);
  std::vector<std::string> closes;
  engine.onCall = [&](const FakeCall& c) {
    if (c.op != RM_OP_CLOSE) return;
    closes.push_back(c.file);
    EXPECT_EQ(c.trackerInUse, 1u);                // the buffer is still held
    EXPECT_EQ(Str(ReadAll(seq)).back(), '\x1a');  // the end mark is in the file
  };
  Args a;
  a.index = "index.idx";
  EXPECT_EQ(Run(a), 0);
  EXPECT_EQ(closes, (std::vector<std::string>{"data.dat", "index.idx"}));
}

TEST_F(SaveTest, OutOfMemory) {
  data.records = {Rec(5, 1)};
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    f.records = data.records;
    Progress p;
    g_progress = &p;
    HeapFailAfter(n);
    int32_t st = 0;
    uint16_t r =
        Save("data.dat", seq.c_str(), nullptr, kPhysical, nullptr, nullptr, 1, &st, OnProgress, 0);
    bool fired = HeapFaultFired();
    HeapFailAfter(0);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    g_progress = &progress;
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(SameBytes(Written(), SeqOf(f.records)));
      break;
    }
    EXPECT_EQ(r, KDX_FAILED);
    EXPECT_EQ(st, KDX_D_NO_MEMORY);
    EXPECT_TRUE(e.calls().empty());
    EXPECT_EQ(p.counts, (std::vector<uint32_t>{0}));
    ASSERT_LT(n, 10);
  }
}

#ifndef _WIN32
// Write failures on a full device, wherever they surface: a record written
// straight from the buffer, a long record, or only the end mark's flush.
TEST_F(SaveTest, FailedWritesOnAFullDevice) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    size_t readsAfterFirst;  // step-next calls made
  } cases[] = {
      {"ordinary record", {57000, 10}, 0},
      {"long record", {60000, 10}, 0},
      {"small records, end mark", {10, 10}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    for (size_t s : c.sizes) f.records.push_back(Rec(s, 1));
    int32_t st = 0;
    EXPECT_EQ(
        Save("data.dat", "/dev/full", nullptr, kPhysical, nullptr, nullptr, 1, &st, nullptr, 0),
        KDX_FAILED);
    EXPECT_EQ(st, KDX_D_SEQ_FILE);
    EXPECT_EQ(e.CallsOf(24).size(), c.readsAfterFirst);
    EXPECT_EQ(e.OpenCount(), 0u);
  }
}
#endif

}  // namespace
}  // namespace kdx
