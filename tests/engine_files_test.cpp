// The engine's data files: create rules and refusals, owner names, the
// on-disk format, torn tails and damage, and several threads and position
// blocks at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "engine_test_support.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kdx {
namespace {

// The layout an index build makes for one key of `keyLength` bytes.
std::vector<uint8_t> IndexLayout(uint16_t keyLength, uint16_t pageSize) {
  return MakeLayout(static_cast<uint16_t>(4 + keyLength), pageSize, 0, {{5, keyLength}});
}

TEST(EngineCreate, PageSizeRulesRefuseWith28Then29Then26) {
  TempDir dir;
  std::string path = dir.Path("c.dat");
  struct Case {
    std::vector<uint8_t> layout;
    uint16_t status;
  };
  std::vector<SegDef> many;
  for (int i = 0; i < 60; ++i) many.push_back({static_cast<uint16_t>(i + 1), 1});
  std::vector<Case> cases = {
      {IndexLayout(596, 512), RM_STATUS_RECORD_DOES_NOT_FIT},  // 600-byte records
      {IndexLayout(596, 1024), RM_STATUS_OK},
      {MakeLayout(496, 512, 0, {{1, 4}}), RM_STATUS_OK},
      {MakeLayout(497, 512, 0, {{1, 4}}), RM_STATUS_RECORD_DOES_NOT_FIT},
      {MakeLayout(490, 512, 0, {{1, 489}}), RM_STATUS_KEY_TOO_LONG},
      {MakeLayout(490, 512, 0, {{1, 488}}), RM_STATUS_OK},
      {MakeLayout(490, 512, 0, {{1, 300}, {301, 180}}), RM_STATUS_OK},
      {MakeLayout(490, 512, 0, {{1, 300}, {301, 181}}), RM_STATUS_KEYS_DO_NOT_FIT},
      {MakeLayout(60, 512, 0, many), RM_STATUS_KEYS_DO_NOT_FIT},
      {MakeLayout(60, 1024, 0, many), RM_STATUS_OK},
      {MakeLayout(8, 1000, 0, {{1, 4}}), RM_STATUS_INVALID_PAGE_SIZE},
      {MakeLayout(8, 4608, 0, {{1, 4}}), RM_STATUS_INVALID_PAGE_SIZE},
      {MakeLayout(8, 4096, 0, {{1, 4}}), RM_STATUS_OK},
      {MakeLayout(0, 512, 0, {}), RM_STATUS_INVALID_RECORD_LENGTH},
      {MakeLayout(8, 512, 0, {{6, 4}}), RM_STATUS_INVALID_LAYOUT},   // past the record
      {MakeLayout(8, 512, 0, {{0, 4}}), RM_STATUS_INVALID_LAYOUT},   // position 0
      {MakeLayout(8, 512, 0, {{1, 4, KDX_KF_ALTERNATE}}), RM_STATUS_INVALID_LAYOUT},  // no ACS
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(RmCreate(path, cases[i].layout), cases[i].status) << "case " << i;
  // A buffer that ends inside a segment, and one without the FileSpec.
  std::vector<uint8_t> cut = MakeLayout(8, 512, 0, {{1, 4}});
  cut.resize(20);
  EXPECT_EQ(RmCreate(path, cut), RM_STATUS_INVALID_LAYOUT);
  cut.resize(10);
  EXPECT_EQ(RmCreate(path, cut), RM_STATUS_INVALID_LAYOUT);
  uint8_t block[128] = {};
  EXPECT_EQ(RmCall(RM_OP_CREATE, block, nullptr, nullptr, const_cast<char*>(path.c_str()), 255, 0),
            RM_STATUS_INVALID_LAYOUT);
}

TEST(EngineCreate, ReplacesClosedFilesAndRefusesOpenOnes) {
  TempDir dir;
  std::string path = dir.Path("r.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(4, 512, 0, {{1, 4}})), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(f.Insert("1111"), 0);
    EXPECT_EQ(RmCreate(path, MakeLayout(4, 512, 0, {{1, 4}})), RM_STATUS_FILE_IN_USE);
    // The same file by another spelling of its path.
    std::string other = dir.Path("./r.dat");
    EXPECT_EQ(RmCreate(other, MakeLayout(4, 512, 0, {{1, 4}})), RM_STATUS_FILE_IN_USE);
    ASSERT_EQ(f.Insert("2222"), 0);
    EXPECT_EQ(f.All(255).size(), 2u);
  }
  EXPECT_EQ(RmCreate(path, MakeLayout(4, 512, 0, {{1, 4}}), 255), RM_STATUS_FILE_EXISTS);
  ASSERT_EQ(RmCreate(path, MakeLayout(6, 512, 0, {{1, 2}})), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_TRUE(f.All(255).empty());
  EXPECT_EQ(GetU16(f.Stat().data(), KDX_FS_RECORD_LENGTH), 6);
  EXPECT_EQ(RmCreate(dir.Path("no/such/dir.dat"), MakeLayout(4, 512, 0, {{1, 4}})),
            RM_STATUS_FILE_NOT_FOUND);
}

TEST(EngineOwner, NameRequiredAtOpenAndNeverStoredInTheClear) {
  TempDir dir;
  std::string path = dir.Path("o.dat");
  ASSERT_EQ(RmCreateOwned(path, "Sesame42", MakeLayout(4, 512, 0, {{1, 4}})), 0);
  std::vector<uint8_t> bytes = ReadAll(path);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("Sesame42"), std::string::npos);
  EXPECT_EQ(text.find("Sesame"), std::string::npos);
  RmFile f;
  EXPECT_EQ(f.Open(path), RM_STATUS_OWNER_MISMATCH);
  EXPECT_EQ(f.Open(path, "sesame42"), RM_STATUS_OWNER_MISMATCH);
  EXPECT_EQ(f.Open(path, "Sesame4"), RM_STATUS_OWNER_MISMATCH);
  EXPECT_EQ(f.Open(path, "Sesame421"), RM_STATUS_OWNER_MISMATCH);  // 9 bytes, no zero
  ASSERT_EQ(f.Open(path, "Sesame42"), 0);
  ASSERT_EQ(f.Insert("abcd"), 0);
  // A second open of the open file still needs the name.
  RmFile g;
  EXPECT_EQ(g.Open(path, "nope"), RM_STATUS_OWNER_MISMATCH);
  ASSERT_EQ(g.Open(path, "Sesame42"), 0);
  EXPECT_EQ(g.All(255).size(), 1u);
  // A file without an owner ignores what the owner area holds.
  std::string plain = dir.Path("p.dat");
  ASSERT_EQ(RmCreateOwned(plain, "", MakeLayout(4, 512, 0, {{1, 4}})), 0);
  RmFile h;
  EXPECT_EQ(h.Open(plain, "whatever"), 0);
  // Names longer than 8 characters are refused at create.
  EXPECT_EQ(RmCreateOwned(dir.Path("q.dat"), "123456789", MakeLayout(4, 512, 0, {{1, 4}})),
            RM_STATUS_INVALID_OWNER);
  EXPECT_FALSE(FileExists(dir.Path("q.dat")));
}

TEST(EngineOwner, OwnerAreaIsReadOnlyUpToItsLengthAndZero) {
  TempDir dir;
  std::string path = dir.Path("o.dat");
  ASSERT_EQ(RmCreateOwned(path, "ab", MakeLayout(4, 512, 0, {{1, 4}})), 0);
  uint8_t block[128] = {};
  // The name given by its length alone (no zero), as the index build does.
  char name[2] = {'a', 'b'};
  uint32_t n = 2;
  ASSERT_EQ(RmCall(RM_OP_OPEN, block, name, &n, const_cast<char*>(path.c_str()), 255, 0), 0);
  ASSERT_EQ(RmCall(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 255, 0), 0);
  n = 1;
  EXPECT_EQ(RmCall(RM_OP_OPEN, block, name, &n, const_cast<char*>(path.c_str()), 255, 0),
            RM_STATUS_OWNER_MISMATCH);
  // A one-byte empty name with length 9.
  char empty = 0;
  n = 9;
  EXPECT_EQ(RmCall(RM_OP_OPEN, block, &empty, &n, const_cast<char*>(path.c_str()), 255, 0),
            RM_STATUS_OWNER_MISMATCH);
}

// The small file of the format fixtures: two records, one grown by an append.
void WritePlainFixture(const std::string& path) {
  ASSERT_EQ(RmCreate(path, MakeLayout(6, 512, KDX_FF_VARIABLE, {{1, 2, KDX_KF_DUPLICATES}})), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert("bb1234"), 0);
  ASSERT_EQ(f.Insert("aa12345"), 0);
  uint8_t app[22] = {};
  PutU32(app, 0, 0xA0000000u);
  PutU32(app, 4, 1);
  PutU32(app, 12, 2);
  app[20] = 'X';
  app[21] = 'Y';
  uint32_t n = 22;
  ASSERT_EQ(RmCall(RM_OP_APPEND, f.block, app, &n, f.key, 255, 0), 0);
}

// Both builds write the same bytes, and open each other's files.
TEST(EngineFormat, FileBytesArePinned) {
  TempDir dir;
  std::string path = dir.Path("g.dat");
  WritePlainFixture(path);
  EXPECT_EQ(ReadAll(path), ReadAll(SourcePath("tests/data/engine_plain.dat")));
  // Files written by the other build open here: without and with an owner.
  for (const char* fixture : {"tests/data/engine_plain.dat", "tests/data/engine_owned_native.dat",
                              "tests/data/engine_owned_win32.dat"}) {
    SCOPED_TRACE(fixture);
    std::string copy = dir.Path("copy.dat");
    WriteAll(copy, ReadAll(SourcePath(fixture)));
    RmFile f;
    ASSERT_EQ(f.Open(copy, std::string(fixture).find("owned") != std::string::npos ? "Kdx-Own1" : ""),
              0);
    EXPECT_EQ(f.All(0), (std::vector<std::string>{"aa12345XY", "bb1234"}));
  }
}

TEST(EngineFormat, DISABLED_WriteFixtures) {
  // Run by hand, in each build, to refresh the fixtures of tests/data
  // (engine_owned.dat becomes engine_owned_native.dat or _win32.dat).
  WritePlainFixture("engine_plain.dat");
  std::string path = "engine_owned.dat";
  ASSERT_EQ(RmCreateOwned(path, "Kdx-Own1", MakeLayout(6, 512, KDX_FF_VARIABLE, {{1, 2, KDX_KF_DUPLICATES}})), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path, "Kdx-Own1"), 0);
  ASSERT_EQ(f.Insert("bb1234"), 0);
  ASSERT_EQ(f.Insert("aa12345XY"), 0);
}

class EngineDurability : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Path("d.dat");
    ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 4}})), 0);
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (const char* r : {"0001aaaa", "0002bbbb", "0003cccc"}) ASSERT_EQ(f.Insert(r), 0);
    ASSERT_EQ(f.Close(), 0);
    bytes = ReadAll(path);
  }
  static constexpr size_t kEntry = 9 + 8;
  TempDir dir;
  std::string path;
  std::vector<uint8_t> bytes;
};

TEST_F(EngineDurability, TornTailIsDroppedAndCutOff) {
  for (size_t cut : {size_t(1), size_t(5), kEntry - 1}) {
    SCOPED_TRACE(cut);
    WriteAll(path, std::vector<uint8_t>(bytes.begin(), bytes.end() - cut));
    {
      RmFile f;
      ASSERT_EQ(f.Open(path), 0);
      EXPECT_EQ(f.All(255), (std::vector<std::string>{"0001aaaa", "0002bbbb"}));
      ASSERT_EQ(f.Insert("0009zzzz"), 0);
    }
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(f.All(0), (std::vector<std::string>{"0001aaaa", "0002bbbb", "0009zzzz"}));
  }
  // A last entry with a bad checksum, and zeros after the last entry.
  std::vector<uint8_t> bad = bytes;
  bad.back() ^= 1;
  WriteAll(path, bad);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(f.All(255).size(), 2u);
  }
  std::vector<uint8_t> zeros = bytes;
  zeros.resize(bytes.size() + 4096, 0);
  WriteAll(path, zeros);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.All(255).size(), 3u);
  f.Close();
  EXPECT_EQ(ReadAll(path).size(), bytes.size());
}

TEST_F(EngineDurability, DamageInsideIsRefusedAndLeftAlone) {
  std::vector<uint8_t> bad = bytes;
  bad[bad.size() - 2 * kEntry + 12] ^= 0x40;  // inside the second record
  WriteAll(path, bad);
  RmFile f;
  EXPECT_EQ(f.Open(path), RM_STATUS_FILE_DAMAGED);
  EXPECT_EQ(ReadAll(path), bad);
  // Header damage and a file of another kind.
  bad = bytes;
  bad[20] ^= 1;
  WriteAll(path, bad);
  EXPECT_EQ(f.Open(path), RM_STATUS_FILE_DAMAGED);
  WriteAll(path, std::string("not a data file at all, just text"));
  EXPECT_EQ(f.Open(path), RM_STATUS_FILE_DAMAGED);
  WriteAll(path, std::vector<uint8_t>());
  EXPECT_EQ(f.Open(path), RM_STATUS_FILE_DAMAGED);
}

TEST(EngineThreads, TwoThreadsOnTwoFilesAndTwoBlocksOnOneFile) {
  TempDir dir;
  std::string a = dir.Path("a.dat"), b = dir.Path("b.dat");
  for (auto& p : {a, b}) ASSERT_EQ(RmCreate(p, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  std::atomic<int> failures{0};
  auto work = [&failures](const std::string& path, char tag) {
    RmFile f;
    if (f.Open(path) != 0) ++failures;
    for (int i = 0; i < 5000; ++i) {
      char r[9];
      std::snprintf(r, sizeof r, "%c%07d", tag, (i * 7919) % 5000);
      if (f.Insert(r) != 0) ++failures;
    }
    std::vector<std::string> all = f.All(0);
    if (all.size() != 5000 || !std::is_sorted(all.begin(), all.end())) ++failures;
  };
  std::thread t1(work, a, 'a'), t2(work, b, 'b');
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);

  // Two blocks on one file share its records; each has its own cursor.
  RmFile x, y;
  ASSERT_EQ(x.Open(a), 0);
  ASSERT_EQ(y.Open(dir.Path("./a.dat")), 0);
  ASSERT_EQ(x.Insert("a9999999"), 0);
  std::vector<uint8_t> r;
  ASSERT_EQ(y.Read(RM_OP_GET_FIRST, 0, &r), 0);
  ASSERT_EQ(x.Read(RM_OP_STEP_FIRST, 0, &r), 0);
  EXPECT_EQ(y.All(0).size(), 5001u);
  EXPECT_EQ(y.Insert("a9999999"), RM_STATUS_DUPLICATE_KEY);
  ASSERT_EQ(x.Close(), 0);
  ASSERT_EQ(y.Insert("a9999998"), 0);
  ASSERT_EQ(y.Close(), 0);
  RmFile z;
  ASSERT_EQ(z.Open(a), 0);
  EXPECT_EQ(z.All(255).size(), 5002u);
}

TEST(EngineThreads, ConcurrentOpensAndClosesOfOneFile) {
  TempDir dir;
  std::string path = dir.Path("s.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  std::atomic<int> failures{0};
  auto work = [&](int t) {
    for (int i = 0; i < 200; ++i) {
      RmFile f;
      if (f.Open(path) != 0) ++failures;
      char r[9];
      std::snprintf(r, sizeof r, "%d%07d", t, i);
      if (f.Insert(r) != 0) ++failures;
      if (f.Close() != 0) ++failures;
    }
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) ts.emplace_back(work, t);
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.All(0).size(), 800u);
}

// What another process's engine holds on a file it has open: the same
// lock, taken here through a second handle of our own.
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& path) {
#ifdef _WIN32
    h_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
    OVERLAPPED at = {};
    at.OffsetHigh = 0x7FFFFFFF;
    locked_ = h_ != INVALID_HANDLE_VALUE &&
              LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
#else
    fd_ = open(path.c_str(), O_RDONLY);
    locked_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
  }
  ~ForeignLock() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
#else
    if (fd_ >= 0) close(fd_);
#endif
  }
  bool locked() const { return locked_; }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool locked_ = false;
};

TEST(EngineProcesses, FileOpenElsewhereIsNeitherOpenedNorReplaced) {
  TempDir dir;
  std::string path = dir.Path("p.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  {
    ForeignLock other(path);
    ASSERT_TRUE(other.locked());
    RmFile f;
    EXPECT_EQ(f.Open(path), RM_STATUS_FILE_IN_USE);
    EXPECT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), RM_STATUS_FILE_IN_USE);
  }
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  // And the engine's own open keeps the others out.
  ForeignLock other(path);
  EXPECT_FALSE(other.locked());
}

TEST(EngineStop, ClosesEveryOpenFile) {
  TempDir dir;
  std::string path = dir.Path("x.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert("stopstop"), 0);
  EXPECT_EQ(RmCall3(), 0);
  std::vector<uint8_t> r;
  EXPECT_EQ(f.Read(RM_OP_STEP_FIRST, 0, &r), RM_STATUS_NOT_OPEN);
  RmFile g;
  ASSERT_EQ(g.Open(path), 0);
  EXPECT_EQ(g.All(255).size(), 1u);
}

}  // namespace
}  // namespace kdx
