// The engine's data files: create rules and refusals, owner names, the
// on-disk format, torn tails and damage, and several threads and position
// blocks at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "engine_test_support.h"
#include "test_support.h"
#include "engine/engine_os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kdx {
namespace {

// CRC-32 (IEEE, reflected), bit by bit.
uint32_t Crc32Of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  while (n--) {
    c ^= *p++;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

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

// The small file of the format fixtures: three records, one grown by an
// append, two under one key value (a sub-page of positions).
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
  ASSERT_EQ(f.Insert("bb0000"), 0);
}

// Each build opens the files of both: LMDB's pages are laid out alike on
// 32 and 64 bits, and the meta records are little-endian.
TEST(EngineFormat, FilesOfBothBuildsOpen) {
  TempDir dir;
  std::string path = dir.Path("g.dat");
  WritePlainFixture(path);
  std::vector<uint8_t> mine = ReadAll(path);
  // Both builds even write the same bytes.
  EXPECT_EQ(mine, ReadAll(SourcePath("tests/data/engine_plain_native.dat")));
  for (const char* fixture : {"tests/data/engine_plain_native.dat", "tests/data/engine_plain_win32.dat",
                              "tests/data/engine_owned_native.dat", "tests/data/engine_owned_win32.dat"}) {
    SCOPED_TRACE(fixture);
    std::vector<uint8_t> theirs = ReadAll(SourcePath(fixture));
    // LMDB's meta page: magic, data version, page size, at the same places.
    ASSERT_GE(theirs.size(), 8192u);
    EXPECT_EQ(std::vector<uint8_t>(theirs.begin() + 16, theirs.begin() + 24),
              std::vector<uint8_t>(mine.begin() + 16, mine.begin() + 24));
    EXPECT_EQ(GetU32(theirs.data(), 40), 4096u);
    std::string copy = dir.Path("copy.dat");
    WriteAll(copy, theirs);
    bool owned = std::string(fixture).find("owned") != std::string::npos;
    RmFile f;
    ASSERT_EQ(f.Open(copy, owned ? "Kdx-Own1" : ""), 0);
    EXPECT_EQ(f.All(0), (std::vector<std::string>{"aa12345XY", "bb1234", "bb0000"}));
    EXPECT_EQ(f.All(255), (std::vector<std::string>{"bb1234", "aa12345XY", "bb0000"}));
    ASSERT_EQ(f.Insert("cc"), RM_STATUS_INVALID_RECORD_LENGTH);
    ASSERT_EQ(f.Insert("cc0000"), 0);
    ASSERT_EQ(f.Close(), 0);
    ASSERT_EQ(f.Open(copy, owned ? "Kdx-Own1" : ""), 0);
    EXPECT_EQ(f.All(0).size(), 4u);
  }
}

// A name beyond ASCII (the ANSI code page on Windows) names one file for
// the engine and for LMDB beneath it.
TEST(EngineFormat, NamesBeyondAscii) {
  TempDir dir;
  std::string path = dir.Path("caf\xe9.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(4, 512, 0, {{1, 4}})), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(f.Insert("abcd"), 0);
  }
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.All(0), (std::vector<std::string>{"abcd"}));
}

TEST(EngineFormat, DISABLED_WriteFixtures) {
  // Run by hand, in each build, to refresh the fixtures of tests/data
  // (rename them to engine_plain_native.dat and engine_owned_native.dat, or
  // _win32.dat).
  WritePlainFixture("engine_plain.dat");
  std::string path = "engine_owned.dat";
  ASSERT_EQ(RmCreateOwned(path, "Kdx-Own1", MakeLayout(6, 512, KDX_FF_VARIABLE, {{1, 2, KDX_KF_DUPLICATES}})), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path, "Kdx-Own1"), 0);
  ASSERT_EQ(f.Insert("bb1234"), 0);
  ASSERT_EQ(f.Insert("aa12345XY"), 0);
  ASSERT_EQ(f.Insert("bb0000"), 0);
}

// A file of two keys whose records hold every shape the format has: short
// records, one in chunks, duplicates.
class EngineDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Path("d.dat");
    ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, KDX_FF_VARIABLE,
                                        {{1, 4}, {5, 4, KDX_KF_DUPLICATES}})),
              0);
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (int i = 0; i < 300; ++i) {
      char r[9];
      std::snprintf(r, sizeof r, "%04d%04d", (i * 7919) % 10000, i % 7);
      records.push_back(r);
      ASSERT_EQ(f.Insert(r), 0);
    }
    std::string longRecord = "9999zzzz" + std::string(150000, 'L');
    records.push_back(longRecord);
    ASSERT_EQ(f.Insert(longRecord), 0);
    ASSERT_EQ(f.Close(), 0);
    bytes = ReadAll(path);
  }
  // Opens the file as it is now and reads everything it offers: each read
  // gives the record as written or status 14, and the file's bytes stay
  // as they were.
  void OpenAndReadAll(const char* what) {
    SCOPED_TRACE(what);
    std::vector<uint8_t> before = ReadAll(path);
    {
      RmFile f;
      uint16_t st = f.Open(path);
      ASSERT_TRUE(st == 0 || st == RM_STATUS_FILE_DAMAGED) << st;
      if (st == 0) {
        std::vector<uint8_t> stat = f.Stat();
        for (uint8_t key : {uint8_t(255), uint8_t(0), uint8_t(1)}) {
          std::vector<uint8_t> r;
          bool physical = key == 255;
          uint16_t rs = f.Read(physical ? RM_OP_STEP_FIRST : RM_OP_GET_FIRST, key, &r, 200000);
          size_t n = 0;
          while (rs == 0 && n <= records.size()) {
            std::string got(r.begin(), r.end());
            if (physical) {
              ASSERT_LT(n, records.size());
              EXPECT_EQ(got, records[n]);
            } else {
              EXPECT_NE(std::find(records.begin(), records.end(), got), records.end());
            }
            ++n;
            rs = f.Read(physical ? RM_OP_STEP_NEXT : RM_OP_GET_NEXT, key, &r, 200000);
          }
          EXPECT_TRUE(rs == RM_STATUS_END_OF_FILE || rs == RM_STATUS_FILE_DAMAGED) << rs;
        }
        f.Close();
      }
    }
    ASSERT_EQ(ReadAll(path), before);
  }
  TempDir dir;
  std::string path;
  std::vector<std::string> records;
  std::vector<uint8_t> bytes;
};

TEST_F(EngineDamage, TruncationZerosAndGarbageNeverShortenOrChangeTheFile) {
  size_t page = 4096;
  size_t used = 0;  // the end of the last page that is not zero
  for (size_t at = 0; at < bytes.size(); at += page)
    if (std::any_of(bytes.begin() + at, bytes.begin() + std::min(at + page, bytes.size()),
                    [](uint8_t b) { return b != 0; }))
      used = at + page;
  // Cut in the middle and just before the end of the used pages: refused.
  for (size_t cut : {used / 2, used / 2 + 100, used - page, used - 1}) {
    std::vector<uint8_t> cutBytes(bytes.begin(), bytes.begin() + cut);
    WriteAll(path, cutBytes);
    RmFile f;
    EXPECT_EQ(f.Open(path), RM_STATUS_FILE_DAMAGED) << cut;
    EXPECT_EQ(ReadAll(path), cutBytes);
  }
  // Zeros over the middle, over the last used page, over everything.
  std::vector<uint8_t> z = bytes;
  std::fill(z.begin() + used / 2 - page, z.begin() + used / 2 + page, 0);
  WriteAll(path, z);
  OpenAndReadAll("zeroed middle");
  z = bytes;
  std::fill(z.begin() + used - page, z.begin() + used, 0);
  WriteAll(path, z);
  OpenAndReadAll("zeroed last page");
  WriteAll(path, std::vector<uint8_t>(bytes.size(), 0));
  OpenAndReadAll("all zeros");
  // Garbage after the end: the records are all there.
  z = bytes;
  for (int i = 0; i < 5000; ++i) z.push_back(static_cast<uint8_t>(i * 131));
  WriteAll(path, z);
  OpenAndReadAll("garbage appended");
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(GetU32(f.Stat().data(), KDX_FS_RECORD_COUNT), records.size());
  }
  // A file of another kind, and an empty one.
  WriteAll(path, std::string("not a data file at all, just text"));
  OpenAndReadAll("text");
  WriteAll(path, std::vector<uint8_t>());
  OpenAndReadAll("empty");
}

// Flipped bytes where the engine's own checks stand guard: every byte of
// LMDB's two meta pages that LMDB reads, and the bytes of the engine's own
// values (the meta records, record headers and bytes, chunks). LMDB's
// branch and leaf page structure is LMDB's own (engine/README.md).
TEST_F(EngineDamage, FlippedBytesInMetaPagesAndValuesGet14OrTheRecordsAsWritten) {
  std::vector<size_t> offsets;
  for (size_t page : {size_t(0), size_t(4096)})
    for (size_t off = 0; off < 160; ++off) offsets.push_back(page + off);
  auto everyFind = [&](const std::string& needle, size_t before, size_t after) {
    for (auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
         at != bytes.end(); at = std::search(at + 1, bytes.end(), needle.begin(), needle.end())) {
      size_t i = static_cast<size_t>(at - bytes.begin());
      for (size_t off = i >= before ? i - before : 0; off < i + after && off < bytes.size(); ++off)
        offsets.push_back(off);
    }
  };
  everyFind("KDXDATA\x1a", 0, 120);             // the header record
  everyFind(records[0], 12, 8);                // a record's header and bytes
  everyFind(records[299], 12, 8);
  everyFind(std::string(64, 'L'), 4, 64);      // chunks of the long record
  std::mt19937 g(5);
  std::shuffle(offsets.begin(), offsets.end(), g);
  if (offsets.size() > 300) offsets.resize(300);
  for (size_t off : offsets) {
    std::vector<uint8_t> bad = bytes;
    bad[off] ^= static_cast<uint8_t>(1u << (g() % 8));
    WriteAll(path, bad);
    char what[64];
    std::snprintf(what, sizeof what, "offset %zu", off);
    OpenAndReadAll(what);
  }
}

// The campaign over every page (run by hand, natively): each case in a
// child process, so that what LMDB does with a crafted branch or leaf page
// is counted, not fatal. Prints the outcomes by page kind.
#ifndef _WIN32
TEST_F(EngineDamage, DISABLED_CampaignOverEveryPageKind) {
  const size_t page = 4096;
  std::mt19937 g(11);
  std::map<std::string, std::array<int, 3>> tally;  // opened and read, status 14, crashed
  for (size_t at = 0; at + page <= bytes.size(); at += page) {
    if (std::all_of(bytes.begin() + at, bytes.begin() + at + page, [](uint8_t b) { return b == 0; }))
      continue;
    uint16_t flags = GetU16(&bytes[at], 10);
    std::string kind = flags & 8 ? "meta" : flags & 4 ? "overflow" : flags & 1 ? "branch" : flags & 2 ? "leaf" : "other";
    for (int i = 0; i < 40; ++i) {
      std::vector<uint8_t> bad = bytes;
      size_t off = i < 20 ? static_cast<size_t>(i) : g() % page;
      bad[at + off] ^= static_cast<uint8_t>(1u << (g() % 8));
      WriteAll(path, bad);
      pid_t child = fork();
      if (child == 0) {
        RmFile f;
        uint16_t st = f.Open(path);
        if (st == 0) {
          st = 0;
          for (uint8_t key : {uint8_t(0), uint8_t(1), uint8_t(255)}) {
            f.All(key);
            if (f.last != RM_STATUS_END_OF_FILE && f.last != RM_STATUS_RECORD_TOO_LONG) st = f.last;
          }
        }
        _exit(st == 0 ? 0 : 1);
      }
      int status = 0;
      waitpid(child, &status, 0);
      int outcome = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
      ++tally[kind][outcome > 2 ? 2 : outcome];
    }
  }
  for (auto& [kind, n] : tally)
    std::printf("%-8s read %d, refused or 14 %d, crashed %d\n", kind.c_str(), n[0], n[1], n[2]);
}
#endif

// LMDB's pages crafted as a hostile file would have them. Before the engine
// checked pages as LMDB takes them, LMDB aborted on these (its assertions),
// wrote outside the map, or left a transaction that gave 65. Offsets of LMDB's layout, the same on
// both builds: a 16-byte page header (number, flags, lower and upper
// bounds), the node offsets, nodes of an 8-byte header (data size or child
// page number, flags, key size) and the key.
class EnginePages : public EngineDamage {
 protected:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kFlags = 10, kLower = 12, kHeader = 16;
  static constexpr size_t kNodeLow = 0, kNodeHigh = 2, kNodeFlags = 4, kNodeKeySize = 6, kNodeKey = 8;
  static constexpr size_t kMetaFreeDb = 40, kMetaMainDb = 88, kDbRoot = 40, kMetaTxnId = 144;

  size_t Meta() const { return GetU64(&bytes[0], kMetaTxnId) >= GetU64(&bytes[kPage], kMetaTxnId) ? 0 : kPage; }
  uint64_t Root(size_t db) const { return GetU64(&bytes[Meta() + db + kDbRoot], 0); }
  unsigned Count(uint64_t page) const { return (GetU16(&bytes[page * kPage], kLower) - kHeader) / 2; }
  size_t Node(uint64_t page, unsigned i) const {
    return page * kPage + GetU16(&bytes[page * kPage], kHeader + 2 * i);
  }
  uint64_t Child(uint64_t branch, unsigned i) const {
    size_t n = Node(branch, i);
    return GetU16(&bytes[n], kNodeLow) | static_cast<uint64_t>(GetU16(&bytes[n], kNodeHigh)) << 16;
  }
  // The node of the main database that holds the named database's record.
  size_t Named(const std::string& name) const {
    uint64_t root = Root(kMetaMainDb);
    for (unsigned i = 0; i < Count(root); ++i) {
      size_t n = Node(root, i);
      if (std::string(bytes.begin() + n + kNodeKey, bytes.begin() + n + kNodeKey + GetU16(&bytes[n], kNodeKeySize)) == name)
        return n;
    }
    ADD_FAILURE() << name;
    return 0;
  }
  uint64_t NamedRoot(const std::string& name) const {
    size_t n = Named(name);
    return GetU64(&bytes[n + kNodeKey + name.size()], kDbRoot);
  }
  // Status 14 at the open or at some read; the file as it was.
  void ExpectDamaged(const std::vector<uint8_t>& bad, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(OpenAndWalkDamaged(path, bad, {255, 0, 1}));
  }
};

TEST_F(EnginePages, CraftedBranchAndLeafPagesGet14) {
  uint64_t records = NamedRoot("records");
  ASSERT_EQ(GetU16(&bytes[records * kPage], kFlags), 1) << "the records' root is a branch";
  ASSERT_EQ(GetU16(&bytes[NamedRoot("key.0") * kPage], kFlags), 1);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;
  };
  std::vector<Case> cases = {
      // LMDB's assertions aborted the process on these three.
      {"a named database's root on a meta page",
       [&](std::vector<uint8_t>& b) { PutU64(&b[Named("records") + kNodeKey + 7], kDbRoot, 1); }},
      {"a branch whose child is the branch itself",
       [&](std::vector<uint8_t>& b) { PutU16(&b[Node(records, 1)], kNodeLow, static_cast<uint16_t>(records)); }},
      // A walk from the first leaf to its neighbour reads a branch as a leaf.
      {"a leaf whose right sibling is a branch",
       [&](std::vector<uint8_t>& b) {
         PutU16(&b[Node(records, 1)], kNodeLow, static_cast<uint16_t>(NamedRoot("key.0")));
       }},
      // The transaction that failed refused cursors: out of memory (65).
      {"a child past the last page",
       [&](std::vector<uint8_t>& b) { PutU16(&b[Node(records, 1)], kNodeHigh, 0x7FFF); }},
      // LMDB's descent asserts that a branch has two children or more.
      {"a branch of one child",
       [&](std::vector<uint8_t>& b) { PutU16(&b[records * kPage], kLower, kHeader + 2); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = bytes;
    c.patch(bad);
    ExpectDamaged(bad, c.what);
  }
}

// The free-page list is believed by LMDB's page allocator: a page number
// past the map there made the first insert write outside it.
TEST_F(EnginePages, CraftedFreeListGets14AtTheFirstInsert) {
  uint64_t free = Root(kMetaFreeDb);
  ASSERT_NE(free, ~uint64_t(0));
  ASSERT_EQ(GetU16(&bytes[free * kPage], kFlags), 2);
  size_t n = Node(free, 0);
  size_t ids = n + kNodeKey + GetU16(&bytes[n], kNodeKeySize);
  ASSERT_GE(GetU64(&bytes[ids], 0), 1u);
  // The entry made one of a transaction older than any reader, so that the
  // first write takes its pages.
  PutU64(&bytes[n + kNodeKey], 0, 1);
  struct Case {
    const char* what;
    size_t at;
    uint64_t value;
  };
  for (const Case& c : {Case{"a free page past the map", ids + 8, 0x7FFFFFFF},
                        Case{"a count longer than the entry", ids, 100000}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = bytes;
    PutU64(&bad[c.at], 0, c.value);
    WriteAll(path, bad);
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    f.All(1);  // reads as before
    EXPECT_NE(f.last, RM_STATUS_FILE_DAMAGED);
    EXPECT_EQ(f.Insert("12345678"), RM_STATUS_FILE_DAMAGED);
    f.Close();
    EXPECT_EQ(ReadAll(path), bad);
  }
  // The list as LMDB wrote it: inserts go on.
  WriteAll(path, bytes);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.Insert("12345678"), 0);
}

// The owner seal's iteration count is part of the file: out of range, the
// file is damaged (no open may derive for minutes).
TEST(EngineOwner, SealIterationsOutOfRangeAreDamage) {
  TempDir dir;
  std::string path = dir.Path("o.dat");
  ASSERT_EQ(RmCreateOwned(path, "Sesame42", MakeLayout(4, 512, 0, {{1, 4}})), 0);
  std::vector<uint8_t> bytes = ReadAll(path);
  const uint8_t magic[8] = {'K', 'D', 'X', 'D', 'A', 'T', 'A', 0x1A};
  auto at = std::search(bytes.begin(), bytes.end(), magic, magic + 8);
  ASSERT_NE(at, bytes.end());
  size_t header = static_cast<size_t>(at - bytes.begin());
  uint32_t layoutLength = GetU32(&bytes[header], 12);
  for (uint32_t iterations : {1u, 9999u, 1000001u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bad = bytes;
    PutU32(&bad[header], 20, iterations);
    size_t crcAt = header + 72 + layoutLength;
    PutU32(&bad[header], 72 + layoutLength, Crc32Of(&bad[header], crcAt - header));
    WriteAll(path, bad);
    RmFile f;
    EXPECT_EQ(f.Open(path, "Sesame42"), RM_STATUS_FILE_DAMAGED) << iterations;
  }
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

// One file, one block per thread, all at once: a writer inserting, a
// reader walking the key while it grows, a second writer racing the first
// for the same unique values, and creates that would replace the file.
// Calls on one file take turns; each block keeps its own place.
TEST(EngineThreads, ThreadsWithTheirOwnBlocksOnOneFile) {
  TempDir dir;
  std::string path = dir.Path("one.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  constexpr int kValues = 3000;
  std::atomic<int> failures{0}, inserted{0}, refused{0};
  std::atomic<bool> writing{true};
  auto writer = [&](int stride) {
    RmFile f;
    if (f.Open(path) != 0) ++failures;
    for (int i = 0; i < kValues; ++i) {
      char r[9];
      std::snprintf(r, sizeof r, "v%07d", (i * stride) % kValues);
      uint16_t st = f.Insert(r);
      if (st == 0) ++inserted;
      else if (st == RM_STATUS_DUPLICATE_KEY) ++refused;
      else ++failures;
    }
    if (f.Close() != 0) ++failures;
  };
  auto reader = [&] {
    RmFile f;
    if (f.Open(dir.Path("./one.dat")) != 0) ++failures;
    while (writing) {
      std::vector<std::string> all = f.All(0);
      bool whole = f.last == RM_STATUS_END_OF_FILE;
      for (const std::string& r : all) whole = whole && r.size() == 8 && r[0] == 'v';
      if (!whole || !std::is_sorted(all.begin(), all.end()) ||
          std::adjacent_find(all.begin(), all.end()) != all.end())
        ++failures;
    }
  };
  auto replacer = [&] {
    std::vector<uint8_t> layout = MakeLayout(8, 512, 0, {{1, 8}});
    while (writing)
      if (RmCreate(path, layout, 0) != RM_STATUS_FILE_IN_USE) ++failures;
  };
  // The reader and the replacer start only once the file is held open.
  RmFile holder;
  ASSERT_EQ(holder.Open(path), 0);
  std::thread w1(writer, 7919), w2(writer, 104729), r(reader), c(replacer);
  w1.join();
  w2.join();
  writing = false;
  r.join();
  c.join();
  ASSERT_EQ(holder.Close(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(inserted.load(), kValues);
  EXPECT_EQ(refused.load(), kValues);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.All(0).size(), static_cast<size_t>(kValues));
  EXPECT_EQ(f.All(255).size(), static_cast<size_t>(kValues));
}

// What another process's engine holds on a file it has open, taken here
// through a second handle of our own with the system's calls: a reader's
// shared lock on the readers' byte far past the end; a writer's too, and
// the writer's gate beside it exclusively; a check's on both bytes,
// shared; a create's on both, exclusively.
enum class Foreign { kReader, kWriter, kChecker, kCreator };

class ForeignLock {
 public:
  ForeignLock(const std::string& path, Foreign kind) {
    bool writes = kind == Foreign::kWriter || kind == Foreign::kCreator;
    auto take = [&](uint64_t at, uint64_t n, bool exclusive) {
#ifdef _WIN32
      OVERLAPPED o = {};
      o.Offset = static_cast<DWORD>(at);
      o.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
      return LockFileEx(h_, flags, 0, static_cast<DWORD>(n), 0, &o) != 0;
#else
      struct flock l = {};
      l.l_type = exclusive ? F_WRLCK : F_RDLCK;
      l.l_whence = SEEK_SET;
      l.l_start = static_cast<off_t>(at);
      l.l_len = static_cast<off_t>(n);
      return fcntl(fd_, F_OFD_SETLK, &l) == 0;
#endif
    };
#ifdef _WIN32
    h_ = CreateFileA(path.c_str(), GENERIC_READ | (writes ? GENERIC_WRITE : 0),
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return;
#else
    fd_ = open(path.c_str(), writes ? O_RDWR : O_RDONLY);
    if (fd_ < 0) return;
#endif
    switch (kind) {
      case Foreign::kReader: locked_ = take(rm::kReadersByte, 1, false); break;
      case Foreign::kWriter:
        locked_ = take(rm::kReadersByte, 1, false) && take(rm::kWriterGate, 1, true);
        break;
      case Foreign::kChecker: locked_ = take(rm::kReadersByte, 2, false); break;
      case Foreign::kCreator: locked_ = take(rm::kReadersByte, 2, true); break;
    }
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

uint32_t StatCount(RmFile& f) { return GetU32(f.Stat().data(), KDX_FS_RECORD_COUNT); }

// A writer elsewhere: an open reads beside it, its insert and a create
// get 85 at once; a create elsewhere keeps every open out.
TEST(EngineProcesses, FileAWriterHoldsElsewhereIsReadButNeitherWrittenNorReplaced) {
  TempDir dir;
  std::string path = dir.Path("p.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  {
    ForeignLock other(path, Foreign::kWriter);
    ASSERT_TRUE(other.locked());
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(f.Insert(std::string("abcdefgh")), RM_STATUS_FILE_IN_USE);
    EXPECT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), RM_STATUS_FILE_IN_USE);
    EXPECT_EQ(StatCount(f), 0u);
  }
  {
    ForeignLock other(path, Foreign::kCreator);
    ASSERT_TRUE(other.locked());
    RmFile f;
    EXPECT_EQ(f.Open(path), RM_STATUS_FILE_IN_USE);
  }
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  // A handle that has only read lets readers, a writer and a check in, and
  // no create.
  EXPECT_TRUE(ForeignLock(path, Foreign::kReader).locked());
  EXPECT_TRUE(ForeignLock(path, Foreign::kWriter).locked());
  EXPECT_TRUE(ForeignLock(path, Foreign::kChecker).locked());
  EXPECT_FALSE(ForeignLock(path, Foreign::kCreator).locked());
  // Once it has written, readers still, but no other writer, check or create.
  ASSERT_EQ(f.Insert(std::string("abcdefgh")), 0);
  EXPECT_TRUE(ForeignLock(path, Foreign::kReader).locked());
  EXPECT_FALSE(ForeignLock(path, Foreign::kWriter).locked());
  EXPECT_FALSE(ForeignLock(path, Foreign::kChecker).locked());
  EXPECT_FALSE(ForeignLock(path, Foreign::kCreator).locked());
  ASSERT_EQ(f.Close(), 0);
  EXPECT_TRUE(ForeignLock(path, Foreign::kCreator).locked());
}

// A reader elsewhere: an open reads beside it and writes beside it; a
// create gets 85. A check elsewhere: an open reads beside it; the first
// insert gets 85 and the handle stays a reader, writing nothing, whose
// inserts go in once the check has gone.
TEST(EngineProcesses, ReaderElsewhereSharesTheFileAndACheckKeepsWritersOut) {
  TempDir dir;
  std::string path = dir.Path("r.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(f.Insert(std::string("00000001")), 0);
    ASSERT_EQ(f.Close(), 0);
  }
  {
    ForeignLock reader(path, Foreign::kReader);
    ASSERT_TRUE(reader.locked());
    EXPECT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), RM_STATUS_FILE_IN_USE);
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(f.Insert(std::string("00000002")), 0);
    ASSERT_EQ(f.Close(), 0);
  }
  std::vector<uint8_t> before = ReadAll(path);
  auto other = std::make_unique<ForeignLock>(path, Foreign::kChecker);
  ASSERT_TRUE(other->locked());
  EXPECT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), RM_STATUS_FILE_IN_USE);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(StatCount(f), 2u);
  EXPECT_EQ(f.All(0), std::vector<std::string>({"00000001", "00000002"}));
  EXPECT_EQ(f.Insert(std::string("00000003")), RM_STATUS_FILE_IN_USE);
  EXPECT_EQ(f.Insert(std::string("00000004")), RM_STATUS_FILE_IN_USE);
  EXPECT_EQ(StatCount(f), 2u);
  EXPECT_TRUE(ReadAll(path) == before);  // nothing written, not even grown
  other.reset();
  ASSERT_EQ(f.Insert(std::string("00000003")), 0);
  EXPECT_EQ(f.All(0), std::vector<std::string>({"00000001", "00000002", "00000003"}));
  EXPECT_FALSE(ForeignLock(path, Foreign::kChecker).locked());
  ASSERT_EQ(f.Close(), 0);
  RmFile again;
  ASSERT_EQ(again.Open(path), 0);
  EXPECT_EQ(StatCount(again), 3u);
}

#ifndef _WIN32
// A file renamed over the path after an open (Windows refuses to replace
// an open file): the handle's first insert gets 85 and writes nothing into
// the file that is gone, which keeps what it held.
TEST(EngineProcesses, InsertIntoAFileReplacedSinceTheOpenGets85) {
  TempDir dir;
  std::string path = dir.Path("m.dat"), other = dir.Path("n.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  ASSERT_EQ(RmCreate(other, MakeLayout(8, 512, 0, {{1, 8}})), 0);
  std::string kept = dir.Path("kept.dat");
  ASSERT_EQ(link(path.c_str(), kept.c_str()), 0);  // the old file, still reachable
  std::vector<uint8_t> old = ReadAll(path);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(f.Insert(std::string("00000001")), RM_STATUS_FILE_IN_USE);
  EXPECT_EQ(f.Insert(std::string("00000002")), RM_STATUS_FILE_IN_USE);
  ASSERT_EQ(f.Close(), 0);
  EXPECT_TRUE(ReadAll(kept) == old);
  RmFile now;
  ASSERT_EQ(now.Open(path), 0);
  EXPECT_EQ(StatCount(now), 0u);
}
#endif

// Random layouts and random file bytes get a status, never a crash or a
// read out of bounds (run under the sanitizers).
TEST(EngineRobustness, RandomLayoutsAndFiles) {
  TempDir dir;
  std::string path = dir.Path("fuzz.dat");
  std::mt19937 g(99);
  int created = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> layout = MakeLayout(static_cast<uint16_t>(1 + g() % 300), 512 * (1 + g() % 8),
                                             static_cast<uint16_t>(g()), {});
    size_t segs = g() % 6;
    for (size_t s = 0; s < segs; ++s) {
      uint8_t e[16];
      for (auto& b : e) b = static_cast<uint8_t>(g());
      PutU16(e, KDX_SS_POSITION, static_cast<uint16_t>(1 + g() % 40));
      PutU16(e, KDX_SS_LENGTH, static_cast<uint16_t>(1 + g() % 12));
      layout.insert(layout.end(), e, e + 16);
    }
    PutU8(layout.data(), KDX_FS_KEY_COUNT, static_cast<uint8_t>(g() % 4));
    if (g() % 3 == 0) layout.resize(g() % (layout.size() + 1));
    if (g() % 4 == 0) {
      std::vector<uint8_t> acs(265);
      for (auto& b : acs) b = static_cast<uint8_t>(g());
      acs[0] = g() % 2 ? 0xAC : 0xAD;
      layout.insert(layout.end(), acs.begin(), acs.end());
    }
    if (RmCreate(path, layout) != 0) continue;
    ++created;
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (int r = 0; r < 20; ++r) {
      std::vector<uint8_t> rec(GetU16(f.Stat().data(), KDX_FS_RECORD_LENGTH) + g() % 3);
      for (auto& b : rec) b = static_cast<uint8_t>(g() % 4);
      f.Insert(rec);
    }
    for (uint8_t k = 0; k < 4; ++k) f.All(k);
    f.All(255);
  }
  EXPECT_GT(created, 100);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes = ReadAll(SourcePath("tests/data/engine_plain_native.dat"));
    for (int flips = 1 + g() % 4; flips > 0; --flips) bytes[g() % bytes.size()] ^= static_cast<uint8_t>(1 + g() % 255);
    if (g() % 3 == 0) bytes.resize(g() % bytes.size());
    WriteAll(path, bytes);
    RmFile f;
    if (f.Open(path) == 0) {
      f.All(0);
      f.All(255);
    }
  }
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
