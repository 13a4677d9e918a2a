// The engine's map and file sizing: a file grows ahead of its batches and
// is cut after its last used page at its last close (and still opens and
// reads); free pages are used again, also after batches a crash threw
// away; a batch near a lowered map limit commits many operations and keeps
// every record reported inserted; a cut that fails loses nothing; a batch
// commits at exactly its operation count. The engine runs in this program
// (rmapi32_inproc), so the I/O fault seam reaches its calls; child
// processes are this program itself (forked natively, started again on
// Windows).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine_test_support.h"
#include "frame/io_fault.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kdx {
namespace {

constexpr uint64_t kPage = 4096;
// In each of LMDB's two meta pages: the last page used, the transaction.
constexpr size_t kMetaLastPage = 136, kMetaTxnId = 144;

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
#endif
}

// Sets a variable for the life of a test.
class Variable {
 public:
  Variable(const char* name, const std::string& value) : name_(name) { SetVariable(name, value); }
  ~Variable() { SetVariable(name_, ""); }

 private:
  const char* name_;
};

// What the newer meta page of a file says, and the file's length.
struct Meta {
  uint64_t length = 0;
  uint64_t usedPages = 0;  // the last page it names, plus one
  uint64_t txnId = 0;
};

Meta ReadMeta(const std::string& path) {
  std::vector<uint8_t> b = ReadAll(path);
  Meta m;
  m.length = b.size();
  if (b.size() < 2 * kPage) return m;
  size_t at = GetU64(&b[0], kMetaTxnId) >= GetU64(&b[kPage], kMetaTxnId) ? 0 : kPage;
  m.usedPages = GetU64(&b[at], kMetaLastPage) + 1;
  m.txnId = GetU64(&b[at], kMetaTxnId);
  return m;
}

// Record i of `length` bytes: a unique 8-digit id, a name of 12 shared by
// every 7th record, filler.
std::string Record(uint32_t i, size_t length = 100) {
  char head[32];
  std::snprintf(head, sizeof head, "%08u%-12u", static_cast<unsigned>((uint64_t(i) * 7919u) % 99999989u),
                static_cast<unsigned>(i % 7));
  std::string r(head);
  while (r.size() < length) r += static_cast<char>('A' + (i + r.size()) % 26);
  return r;
}

std::vector<uint8_t> TwoKeys(uint16_t length = 100) {
  return MakeLayout(length, 4096, 0, {{1, 8}, {9, 12, KDX_KF_DUPLICATES}});
}

uint32_t Count(RmFile& f) { return GetU32(f.Stat().data(), KDX_FS_RECORD_COUNT); }

// Every record of the file in physical order is Record(0..n-1), and both
// keys hold them all.
void ExpectRecords(const std::string& path, uint32_t n, size_t length = 100) {
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(Count(f), n);
  std::vector<uint8_t> r;
  uint32_t room = static_cast<uint32_t>(length) + 1, i = 0;
  for (uint16_t st = f.Read(RM_OP_STEP_FIRST, 255, &r, room); st == 0;
       st = f.Read(RM_OP_STEP_NEXT, 255, &r, room), ++i)
    ASSERT_EQ(std::string(r.begin(), r.end()), Record(i, length)) << i;
  EXPECT_EQ(i, n);
  for (uint8_t key : {0, 1}) {
    uint32_t inKey = 0;
    for (uint16_t st = f.Read(RM_OP_GET_FIRST, key, &r, room); st == 0;
         st = f.Read(RM_OP_GET_NEXT, key, &r, room))
      ++inKey;
    EXPECT_EQ(inKey, n) << int(key);
  }
}

// Inserts Record(from..to-1) through one open, then closes.
void Load(const std::string& path, uint32_t from, uint32_t to, size_t length = 100) {
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  for (uint32_t i = from; i < to; ++i) ASSERT_EQ(f.Insert(Record(i, length)), 0) << i;
  ASSERT_EQ(f.Close(), 0);
}

// What a child does: inserts Record(from..to-1) into `path` and ends
// without a close, as a process killed after its last insert.
void InsertAndEnd(const std::string& path, uint32_t from, uint32_t to) {
  RmFile f;
  if (f.Open(path) != 0) _exit(3);
  for (uint32_t i = from; i < to; ++i)
    if (f.Insert(Record(i)) != 0) _exit(4);
  _exit(0);
}

// Runs InsertAndEnd in a child process: forked natively, this program
// started again on Windows (EngineMapChild.Run). Its exit code.
int InChild(const std::string& path, uint32_t from, uint32_t to) {
  std::string request = std::to_string(from) + "|" + std::to_string(to) + "|" + path;
  kdx::ChildProcess child;
  if (!child.Run("KDX_MAP_CHILD", "EngineMapChild.Run", request, [&](const std::string&) {
        InsertAndEnd(path, from, to);
        return 0;
      }))
    return -1;
  return child.Wait();
}

TEST(EngineMapChild, Run) {
  const char* request = std::getenv("KDX_MAP_CHILD");
  if (!request) GTEST_SKIP() << "runs only as a child process";
  std::string r(request);
  size_t a = r.find('|'), b = r.find('|', a + 1);
  InsertAndEnd(r.substr(b + 1), static_cast<uint32_t>(std::stoul(r.substr(0, a))),
               static_cast<uint32_t>(std::stoul(r.substr(a + 1, b - a - 1))));
}

class EngineMap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RmCreate(path, TwoKeys()), 0); }
  TempDir dir;
  std::string path = dir.Path("map.dat");
};

// While a load runs the file is longer than what it uses (the map grows
// ahead); its last close cuts it after its last used page; it opens and
// reads, and a later open that only reads leaves the length alone.
TEST_F(EngineMap, LastCloseCutsTheFileAfterItsLastUsedPage) {
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(f.Insert(Record(i)), 0);
    ASSERT_EQ(f.Close(), 0);
  }
  Meta closed = ReadMeta(path);
  EXPECT_EQ(closed.length, closed.usedPages * kPage);
  ExpectRecords(path, 20000);
  EXPECT_EQ(ReadMeta(path).length, closed.length);
  // A later load grows it ahead again while it runs, and cuts it again.
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert(Record(20000)), 0);
  EXPECT_GT(ReadMeta(path).length, closed.length);
  ASSERT_EQ(f.Close(), 0);
  Meta again = ReadMeta(path);
  EXPECT_EQ(again.length, again.usedPages * kPage);
  ExpectRecords(path, 20001);
}

// Pages a batch frees (the old copies of the pages it changed) go to later
// batches: a load in 150 commits ends near the size of one in a single
// commit, and batches a crash threw away leave the file as it was.
TEST_F(EngineMap, FreePagesAreUsedAgain) {
  std::string once = dir.Path("once.dat");
  ASSERT_EQ(RmCreate(once, TwoKeys()), 0);
  Load(once, 0, 30000);
  {
    Variable small("RMAPI32_BATCH_OPS", "200");
    Load(path, 0, 30000);
  }
  Meta a = ReadMeta(once), b = ReadMeta(path);
  EXPECT_GE(b.txnId, a.txnId + 140);
  // Without reuse each commit would leave its copies behind (hundreds of
  // pages each).
  EXPECT_LE(b.length, a.length + a.length / 2) << a.length << " " << b.length;
  ExpectRecords(path, 30000);
  // Batches written and never committed (the process ends without a close)
  // take no room that a later batch does not use again.
  Meta before = ReadMeta(path);
  uint64_t grown = 0;
  for (int cycle = 0; cycle < 10; ++cycle) {
    ASSERT_EQ(InChild(path, 30000, 32000), 0);
    Meta m = ReadMeta(path);
    EXPECT_EQ(m.usedPages, before.usedPages);
    EXPECT_EQ(m.txnId, before.txnId);
    if (cycle == 0) grown = m.length;
    EXPECT_EQ(m.length, grown) << cycle;
  }
  ExpectRecords(path, 30000);
  Load(path, 30000, 32000);
  ExpectRecords(path, 32000);
  EXPECT_LE(ReadMeta(path).length, before.length + (before.length - 8192) / 10 + 1024 * 1024);
}

// Near a lowered map limit batches shrink to the room left but still hold
// many operations each; the insert that does not fit gets 54 and every
// record reported inserted is there after the close. Also with records
// kept in chunks.
TEST_F(EngineMap, BatchesNearTheMapLimitHoldManyOperations) {
  struct Case {
    size_t length;
    uint64_t limit;
  };
  for (Case c : {Case{100, 4u << 20}, Case{1000, 3u << 20}, Case{150000, 8u << 20}}) {
    SCOPED_TRACE(c.length);
    std::string p = dir.Path("limit" + std::to_string(c.length) + ".dat");
    std::vector<uint8_t> layout = c.length > 60000
                                      ? MakeLayout(20, 4096, KDX_FF_VARIABLE, {{1, 8}, {9, 12, KDX_KF_DUPLICATES}})
                                      : TwoKeys(static_cast<uint16_t>(c.length));
    ASSERT_EQ(RmCreate(p, layout), 0);
    Variable limit("RMAPI32_MAP_LIMIT", std::to_string(c.limit));
    uint64_t firstTxn = ReadMeta(p).txnId;
    uint32_t inserted = 0;
    uint16_t st = 0;
    {
      RmFile f;
      ASSERT_EQ(f.Open(p), 0);
      while (st == 0 && inserted < 1000000) {
        st = f.Insert(Record(inserted, c.length));
        if (st == 0) ++inserted;
      }
      EXPECT_EQ(st, RM_STATUS_RECORD_LIMIT);
      // The file takes no more, and what it holds stays.
      EXPECT_EQ(f.Insert(Record(inserted, c.length)), RM_STATUS_RECORD_LIMIT);
      EXPECT_EQ(f.Close(), 0);
    }
    Meta m = ReadMeta(p);
    EXPECT_LE(m.length, c.limit);
    uint64_t commits = m.txnId - firstTxn;
    std::printf("%zu-byte records: %u in %llu commits, %llu of %llu bytes\n", c.length, inserted,
                static_cast<unsigned long long>(commits), static_cast<unsigned long long>(m.length),
                static_cast<unsigned long long>(c.limit));
    // The file is full: what is left of the limit is less than a sixteenth.
    EXPECT_GE(m.length, c.limit - c.limit / 16 - (64u << 10));
    if (c.length < 60000) {
      EXPECT_GT(inserted, c.limit / c.length / 3);
      // A commit each for the records in the reserve would be thousands.
      EXPECT_LE(commits * 5, inserted);
    }
    ExpectRecords(p, inserted, c.length);
    RmFile f;
    ASSERT_EQ(f.Open(p), 0);
    EXPECT_EQ(f.Insert(Record(inserted, c.length)), RM_STATUS_RECORD_LIMIT);
  }
}

// A cut at the last close that fails leaves the longer file, whole: the
// close succeeds (every record is synced before the cut), the file opens
// and holds them all, and the next close cuts it.
TEST_F(EngineMap, FailedCutLosesNothing) {
  Load(path, 0, 1000);
  uint64_t cut = ReadMeta(path).length;
  // The calls that change a file's size during the close: the last is the cut.
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  for (uint32_t i = 1000; i < 3000; ++i) ASSERT_EQ(f.Insert(Record(i)), 0);
  IoFailAt(IoKind::kSize, 0, IoError::kNone);
  ASSERT_EQ(f.Close(), 0);
  long sizeCalls = IoCallCount(IoKind::kSize);
  IoFaultsOff();
  ASSERT_GE(sizeCalls, 1);
  for (IoError e : {IoError::kIo, IoError::kNoSpace, IoError::kAccess}) {
    SCOPED_TRACE(static_cast<int>(e));
    ASSERT_EQ(RmCreate(path, TwoKeys()), 0);
    Load(path, 0, 1000);
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t i = 1000; i < 3000; ++i) ASSERT_EQ(f.Insert(Record(i)), 0);
    IoFailAt(IoKind::kSize, sizeCalls, e);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_TRUE(IoFaultFired());
    IoFaultsOff();
    Meta m = ReadMeta(path);
    EXPECT_GT(m.length, m.usedPages * kPage);
    ExpectRecords(path, 3000);
    Load(path, 3000, 3001);
    m = ReadMeta(path);
    EXPECT_EQ(m.length, m.usedPages * kPage);
    EXPECT_GT(m.length, cut);
  }
}

// With RMAPI32_BATCH_OPS=N the N-th insert commits the batch: a process
// that ends without a close after N inserts leaves N records, after N-1
// none.
TEST_F(EngineMap, ABatchCommitsAtItsOperationCount) {
  const uint32_t n = 50;
  Variable ops("RMAPI32_BATCH_OPS", std::to_string(n));
  for (uint32_t inserts : {n - 1, n, 2 * n - 1, 2 * n}) {
    SCOPED_TRACE(inserts);
    ASSERT_EQ(RmCreate(path, TwoKeys()), 0);
    ASSERT_EQ(InChild(path, 0, inserts), 0);
    ExpectRecords(path, inserts / n * n);
  }
}

}  // namespace
}  // namespace kdx
