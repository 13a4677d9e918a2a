// Damage the engine finds before it passes anything on: a long record
// checked whole before any of its bytes are handed out, each LMDB meta page
// checked against the tree it names, the free-page database's pages checked
// as LMDB reads them in place, overflow runs that reach past the last page;
// and the batch and close rules: a batch commits at its operation count, the
// last close syncs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "frame/io_fault.h"
#include "test_support.h"

namespace kdx {
namespace {

using Bytes = std::vector<uint8_t>;

// LMDB's layout, the same on both builds: 4096-byte pages, the meta pages
// 0 and 1 (the free-page database's record at 40, the transaction id at
// 144), a 16-byte page header (number, flags, lower and upper bounds or an
// overflow page's count), then the node offsets; a node has an 8-byte
// header (data size, flags, key size) and its key.
constexpr size_t kPage = 4096;
constexpr size_t kFlags = 10, kLower = 12, kUpper = 14, kCount = 12, kHeader = 16;
constexpr size_t kNodeLow = 0, kNodeFlags = 4, kNodeKeySize = 6, kNodeKey = 8;
constexpr size_t kMetaFreeDb = 40, kDbRoot = 40, kMetaLastPage = 136, kMetaTxnId = 144;
constexpr uint16_t kLeafPage = 2, kOverflowPage = 4, kBigData = 1;

uint64_t TxnId(const Bytes& b, int page) { return GetU64(&b[page * kPage], kMetaTxnId); }
int NewerMeta(const Bytes& b) { return TxnId(b, 0) < TxnId(b, 1) ? 1 : 0; }
size_t Node(const Bytes& b, uint64_t page, unsigned i) {
  return page * kPage + GetU16(&b[page * kPage], kHeader + 2 * i);
}

// Bytes that occur once in a record: each 4-byte group holds its own offset.
Bytes Numbered(const std::string& head, size_t n, uint32_t salt) {
  Bytes r(n, 0);
  for (size_t i = 0; i + 4 <= n; i += 4) PutU32(&r[i], 0, static_cast<uint32_t>(i) ^ salt);
  std::copy(head.begin(), head.end(), r.begin());
  return r;
}

size_t Find(const Bytes& hay, const uint8_t* needle, size_t n) {
  auto it = std::search(hay.begin(), hay.end(), needle, needle + n);
  return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
  }
  ~EnvVar() {
#ifdef _WIN32
    _putenv_s(name_, "");
#else
    unsetenv(name_);
#endif
  }

 private:
  const char* name_;
};

// ---- A long record, checked whole -------------------------------------------

// Three records; the second, 200,028 bytes, lies in four chunks (65,532
// bytes each, the last shorter) of which the third has one byte flipped.
class EngineLongRecord : public ::testing::Test {
 protected:
  static constexpr uint32_t kLong = 200028, kFlipAt = 170000;
  void SetUp() override {
    path = dir.Path("long.dat");
    ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, KDX_FF_VARIABLE, {{1, 8}})), 0);
    records = {Numbered("short001", 20, 1), Numbered("long0002", kLong, 2),
               Numbered("short003", 30, 3)};
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (const Bytes& r : records) ASSERT_EQ(f.Insert(r), 0);
    ASSERT_EQ(f.Close(), 0);
    healthy = ReadAll(path);
    damaged = healthy;
    size_t at = Find(damaged, &records[1][kFlipAt], 16);
    ASSERT_NE(at, std::string::npos);
    damaged[at] ^= 0x20;
  }

  TempDir dir;
  std::string path;
  std::vector<Bytes> records;
  Bytes healthy, damaged;
};

// Before, each of these reads handed on the first 60,000 bytes (status 22,
// or 0 for the piece): the chunk that failed its CRC-32 was met only by the
// piece read that reached it, after the bytes before it had gone out.
TEST_F(EngineLongRecord, DamagedChunkIsFoundBeforeAnyByteIsReturned) {
  struct Case {
    const char* what;
    std::function<uint16_t(RmFile&, Bytes*)> read;
  };
  auto direct = [](RmFile& f, Bytes* out, uint8_t keyNumber, const Bytes& area) {
    *out = area;
    out->resize(60000, 0);
    uint32_t n = 60000;
    return RmCall(RM_OP_GET_DIRECT, f.block, out->data(), &n, f.key, 255, keyNumber);
  };
  Bytes position(4, 0), piece(RM_PIECE_DESCRIPTOR_SIZE, 0);
  PutU32(position.data(), 0, 2);
  PutU32(piece.data(), RM_PIECE_FIELD_POSITION, 2);
  PutU32(piece.data(), RM_PIECE_FIELD_TAG, RM_PIECE_TAG);
  PutU32(piece.data(), RM_PIECE_FIELD_COUNT, 1);
  PutU32(piece.data(), RM_PIECE_FIELD_WANTED, 50000);
  std::vector<Case> cases = {
      {"next physical",
       [](RmFile& f, Bytes* out) {
         f.Read(RM_OP_STEP_FIRST, 255, out);
         return f.Read(RM_OP_STEP_NEXT, 255, out);
       }},
      {"first by key", [](RmFile& f, Bytes* out) { return f.Read(RM_OP_GET_FIRST, 0, out); }},
      {"direct by position", [&](RmFile& f, Bytes* out) { return direct(f, out, 255, position); }},
      {"a piece, first read of the record",
       [&](RmFile& f, Bytes* out) { return direct(f, out, 254, piece); }},
  };
  for (bool bad : {false, true}) {
    WriteAll(path, bad ? damaged : healthy);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bad ? ", damaged" : ", healthy"));
      RmFile f;
      ASSERT_EQ(f.Open(path), 0);
      Bytes out;
      uint16_t st = c.read(f, &out);
      if (!bad) {
        EXPECT_TRUE(st == RM_STATUS_OK || st == RM_STATUS_RECORD_TOO_LONG) << st;
        EXPECT_EQ(Find(out, records[1].data(), 8), 0u);
        continue;
      }
      EXPECT_EQ(st, RM_STATUS_FILE_DAMAGED);
      // None of the record's bytes reached the buffer.
      EXPECT_EQ(Find(out, &records[1][8], 16), std::string::npos);
      // The records around it still read whole.
      Bytes next;
      Bytes three(4, 0);
      PutU32(three.data(), 0, 3);
      EXPECT_EQ(direct(f, &next, 255, three), RM_STATUS_OK);
      next.resize(30);
      EXPECT_EQ(next, records[2]);
    }
  }
  EXPECT_EQ(ReadAll(path), damaged);
}

// ---- Meta pages -------------------------------------------------------------

// 3,000 records loaded in batches of 100: the two meta pages name the trees
// of the last two commits (3,000 and 2,900 records).
class EngineMetaPages : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Path("meta.dat");
    ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
    EnvVar batch("RMAPI32_BATCH_OPS", "100");
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (int i = 0; i < 3000; ++i) {
      char r[9];
      std::snprintf(r, sizeof r, "%08d", i);
      ASSERT_EQ(f.Insert(std::string(r, 8)), 0);
    }
    ASSERT_EQ(f.Close(), 0);
    healthy = ReadAll(path);
  }

  TempDir dir;
  std::string path;
  Bytes healthy;
};

// Before, a flipped bit that made the older page's id the higher one was a
// silent rollback: the open read the older tree (2,900 records) and took
// inserts on top of it; and so was a newer page's id lowered below the
// older's. Now each page's id must be the one its tree's counts record
// carries; the newest page that holds is read, and when it is not the one
// LMDB would take, the file takes no writes (they would reuse pages of the
// newer tree).
TEST_F(EngineMetaPages, FlippedTransactionIdIsFoundAndNeverRollsBack) {
  int newer = NewerMeta(healthy), older = 1 - newer;
  uint64_t id = TxnId(healthy, newer);
  ASSERT_EQ(TxnId(healthy, older) + 1, id);
  uint64_t top = 1;
  while (top * 2 <= id) top *= 2;
  struct Case {
    const char* what;
    int page;
    uint64_t flip;
    uint16_t open;    // the open's status
    uint16_t insert;  // an insert's, when it opens
  };
  std::vector<Case> cases = {
      {"none", newer, 0, RM_STATUS_OK, RM_STATUS_OK},
      {"older page's id raised past the newer's", older, uint64_t(1) << 40, RM_STATUS_OK,
       RM_STATUS_FILE_DAMAGED},
      {"older page's id lowered", older, TxnId(healthy, older) & ~(TxnId(healthy, older) - 1),
       RM_STATUS_OK, RM_STATUS_OK},
      {"newer page's id lowered below the older's", newer, top, RM_STATUS_FILE_DAMAGED, 0},
      {"newer page's id raised", newer, uint64_t(1) << 40, RM_STATUS_FILE_DAMAGED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = healthy;
    PutU64(&bad[c.page * kPage], kMetaTxnId, TxnId(bad, c.page) ^ c.flip);
    WriteAll(path, bad);
    RmFile f;
    ASSERT_EQ(f.Open(path), c.open);
    if (c.open != RM_STATUS_OK) {
      EXPECT_EQ(ReadAll(path), bad);
      continue;
    }
    EXPECT_EQ(GetU32(f.Stat().data(), KDX_FS_RECORD_COUNT), 3000u);
    EXPECT_EQ(f.All(255).size(), 3000u);
    EXPECT_EQ(f.All(0).size(), 3000u);
    EXPECT_EQ(f.Insert("99999999"), c.insert);
    EXPECT_EQ(f.Close(), 0);
    if (c.insert != RM_STATUS_OK) {
      EXPECT_EQ(ReadAll(path), bad);
      continue;
    }
    RmFile g;
    ASSERT_EQ(g.Open(path), 0);
    EXPECT_EQ(g.All(255).size(), 3001u);
  }
}

// ---- The physical walk ---------------------------------------------------------

// A branch of the records database pointed at a stale copy of one of its
// leaves (an older version that copy-on-write left behind, with fewer
// records): the walk reads in order but would lose the records the copy
// lacks. It meets every position from 1 in turn, each the next one, so the
// first position missing is 14, and nothing after it is read as if next.
TEST_F(EngineMetaPages, PhysicalWalkThroughAStaleLeafGets14) {
  constexpr size_t kMetaMainDb = 88, kNodeHigh = 2;
  int newer = NewerMeta(healthy);
  uint64_t next = GetU64(&healthy[newer * kPage], kMetaLastPage) + 1;
  auto count = [&](uint64_t page) { return (GetU16(&healthy[page * kPage], kLower) - kHeader) / 2u; };
  auto key = [&](size_t node) {
    return std::string(healthy.begin() + node + kNodeKey,
                       healthy.begin() + node + kNodeKey + GetU16(&healthy[node], kNodeKeySize));
  };
  auto child = [&](size_t node) {
    return GetU16(&healthy[node], kNodeLow) | uint64_t(GetU16(&healthy[node], kNodeHigh)) << 16;
  };
  uint64_t main = GetU64(&healthy[newer * kPage + kMetaMainDb], kDbRoot);
  uint64_t records = 0;
  for (unsigned i = 0; i < count(main); ++i) {
    size_t n = Node(healthy, main, i);
    if (key(n) == "records") records = GetU64(&healthy[n + kNodeKey + 7], kDbRoot);
  }
  ASSERT_NE(records, 0u);
  ASSERT_EQ(GetU16(&healthy[records * kPage], kFlags), 1) << "the records' root is a branch";
  // A leaf the tree does not reach that starts with the same position as a
  // leaf it does, and holds fewer records.
  size_t branchNode = 0;
  uint64_t stale = 0;
  for (unsigned i = 1; i + 1 < count(records) && stale == 0; ++i) {
    size_t n = Node(healthy, records, i);
    uint64_t live = child(n);
    std::string first = key(Node(healthy, live, 0));
    for (uint64_t p = 2; p < next && stale == 0; ++p) {
      if (p == live || GetU16(&healthy[p * kPage], kFlags) != kLeafPage || count(p) == 0 ||
          count(p) >= count(live))
        continue;
      if (key(Node(healthy, p, 0)) == first) stale = p, branchNode = n;
    }
  }
  ASSERT_NE(stale, 0u) << "no stale copy of a leaf left in the file";
  Bytes bad = healthy;
  PutU16(&bad[branchNode], kNodeLow, static_cast<uint16_t>(stale));
  PutU16(&bad[branchNode], kNodeHigh, static_cast<uint16_t>(stale >> 16));
  WriteAll(path, bad);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  std::vector<std::string> walked = f.All(255);
  EXPECT_EQ(f.last, RM_STATUS_FILE_DAMAGED);
  for (size_t i = 0; i < walked.size(); ++i) {
    char r[9];
    std::snprintf(r, sizeof r, "%08zu", i);
    ASSERT_EQ(walked[i], std::string(r, 8));
  }
  EXPECT_LT(walked.size(), 3000u);
  f.Close();
  EXPECT_EQ(ReadAll(path), bad);
}

// ---- The free-page database's pages -----------------------------------------

// LMDB reads the free-page database's keys and values in place as 8-byte
// ids and page numbers. Its leaf's upper bound lowered by two kept the page
// check's rules (even, inside the page), and LMDB then placed the nodes
// the next commit added there at 2 mod 8 (UBSan: misaligned load in
// mdb_cmp_long). Now the first insert gets 14 and the file stays as it was.
TEST_F(EngineMetaPages, FreeListPageWithAnUnalignedBoundGets14) {
  int newer = NewerMeta(healthy);
  uint64_t free = GetU64(&healthy[newer * kPage + kMetaFreeDb], kDbRoot);
  ASSERT_NE(free, ~uint64_t(0));
  ASSERT_EQ(GetU16(&healthy[free * kPage], kFlags), kLeafPage);
  Bytes bad = healthy;
  PutU16(&bad[free * kPage], kUpper, static_cast<uint16_t>(GetU16(&bad[free * kPage], kUpper) - 2));
  for (const Bytes* file : {&bad, &healthy}) {
    WriteAll(path, *file);
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(f.All(255).size(), 3000u);
    EnvVar batch("RMAPI32_BATCH_OPS", "1");
    uint16_t st = 0;
    for (int i = 10; i < 30 && st == 0; ++i) st = f.Insert("A00000" + std::to_string(i));
    f.Close();
    if (file == &bad) {
      EXPECT_EQ(st, RM_STATUS_FILE_DAMAGED);
      EXPECT_EQ(ReadAll(path), bad);
    } else {
      EXPECT_EQ(st, 0);
    }
  }
}

// ---- Overflow runs ----------------------------------------------------------

// A run of overflow pages (a chunk of 65,536 bytes takes 17) that reaches
// one page past the last page the file's tree may use is refused, whether
// the run's first page or the leaf node that names it says so: 14, and
// nothing read past the map.
TEST_F(EngineLongRecord, OverflowRunOnePagePastTheLastPageGets14) {
  int newer = NewerMeta(healthy);
  uint64_t next = GetU64(&healthy[newer * kPage], kMetaLastPage) + 1;
  // The leaf node of the chunk with the highest first page.
  size_t node = 0;
  uint64_t first = 0;
  for (uint64_t p = 2; p < next; ++p) {
    uint16_t flags = GetU16(&healthy[p * kPage], kFlags);
    if (flags == kOverflowPage) p += GetU32(&healthy[p * kPage], kCount) - 1;
    if (flags != kLeafPage) continue;
    unsigned count = (GetU16(&healthy[p * kPage], kLower) - kHeader) / 2;
    for (unsigned i = 0; i < count; ++i) {
      size_t n = Node(healthy, p, i);
      if (GetU16(&healthy[n], kNodeFlags) != kBigData) continue;
      uint64_t run = GetU64(&healthy[n + kNodeKey + GetU16(&healthy[n], kNodeKeySize)], 0);
      if (run > first && run < next) first = run, node = n;
    }
  }
  ASSERT_NE(node, 0u);
  ASSERT_EQ(GetU16(&healthy[first * kPage], kFlags), kOverflowPage);
  uint32_t longer = static_cast<uint32_t>(next - first + 1);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> patch;
  };
  std::vector<Case> cases = {
      {"the run's page count",
       [&](Bytes& b) { PutU32(&b[first * kPage], kCount, longer); }},
      {"the node's data size",
       [&](Bytes& b) {
         PutU32(&b[first * kPage], kCount, longer);
         PutU32(&b[node], kNodeLow, static_cast<uint32_t>((longer - 1) * kPage));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = healthy;
    c.patch(bad);
    WriteAll(path, bad);
    RmFile f;
    uint16_t st = f.Open(path);
    if (st == RM_STATUS_OK) {
      Bytes out;
      st = f.Read(RM_OP_STEP_FIRST, 255, &out);
      while (st == RM_STATUS_OK || st == RM_STATUS_RECORD_TOO_LONG)
        st = f.Read(RM_OP_STEP_NEXT, 255, &out, 250000);
    }
    EXPECT_EQ(st, RM_STATUS_FILE_DAMAGED);
    f.Close();
    EXPECT_EQ(ReadAll(path), bad);
  }
}

// ---- Batches and the last close ---------------------------------------------

// A batch of RMAPI32_BATCH_OPS operations commits with its last operation:
// the file's newest meta page (written by every commit) moves on at the
// 10th insert and the 20th, not before and not one later.
TEST(EngineBatches, BatchCommitsAtExactlyItsOperationCount) {
  TempDir dir;
  std::string path = dir.Path("b.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  EnvVar batch("RMAPI32_BATCH_OPS", "10");
  auto newest = [&] {
    Bytes b = ReadAll(path);
    return std::max(TxnId(b, 0), TxnId(b, 1));
  };
  uint64_t start = newest();
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  for (int i = 1; i <= 21; ++i) {
    ASSERT_EQ(f.Insert("r00000" + std::to_string(10 + i)), 0);
    EXPECT_EQ(newest(), start + i / 10) << "after insert " << i;
  }
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(newest(), start + 3);
}

// The last close syncs what the handle wrote, and a sync that fails there
// is the close's status, not lost.
TEST(EngineBatches, LastCloseSyncsAndReportsAFailedSync) {
  TempDir dir;
  std::string path = dir.Path("s.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the sync fails" : "clean");
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(f.Insert(fail ? "failsync" : "cleansyn"), 0);
    // Only the close's own calls counted: its commit and the sync after it.
    IoFailAt(IoKind::kSync, fail ? 1 : 0, fail ? IoError::kIo : IoError::kNone);
    uint16_t st = f.Close();
    long syncs = IoCallCount(IoKind::kSync);
    bool fired = IoFaultFired();
    IoFaultsOff();
    EXPECT_EQ(syncs, 1);
    if (fail) {
      EXPECT_TRUE(fired);
      EXPECT_EQ(st, RM_STATUS_IO_ERROR);
    } else {
      EXPECT_EQ(st, RM_STATUS_OK);
    }
  }
}

}  // namespace
}  // namespace kdx
