// Bulk builds against the same records inserted as always: a file whose
// keys were spooled and appended at its last close holds, walk for walk
// and record for record, what the ordinary build holds; a duplicate of a
// unique key answers 5 at its call and leaves nothing; a read by key in
// the middle of the build sees every insert before it; runs spilled to
// temporary files change nothing and leave no file behind; a build that
// failed part way and closed is whole, one stopped before its close is
// refused; and a bulk build's pages are fuller. Then kdxutil clone and
// index, whose targets are built in bulk, write what the source holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"
#include "engine_test_support.h"
#include "test_support.h"

namespace kdx {
namespace {

// Three keys: a unique id, a name with duplicates, and a key longer than
// LMDB holds (its first 511 bytes shared by many), which a bulk build
// leaves to the ordinary path.
constexpr uint16_t kLength = 640;
std::vector<uint8_t> Layout() {
  return MakeLayout(kLength, 4096, 0,
                    {{1, 8}, {9, 12, KDX_KF_DUPLICATES}, {21, 600, KDX_KF_DUPLICATES}});
}

// The i-th record of a build of n: ids in shuffled order, about n/8 names,
// a few long values that differ only past byte 511.
std::string Record(uint32_t i, uint32_t n) {
  uint32_t id = static_cast<uint32_t>((static_cast<uint64_t>(i) * 7919u) % n);
  char head[21];
  std::snprintf(head, sizeof head, "%08u%012u", id, (id * 2654435761u) % (n / 8 + 1));
  std::string r(kLength, '.');
  r.replace(0, 20, head);
  r[20 + 100] = static_cast<char>('A' + id % 20);
  r[20 + 101] = static_cast<char>('A' + id / 20 % 20);
  r[20 + 560] = static_cast<char>('a' + id / 400 % 5);
  return r;
}

uint16_t DeclareBulk(const std::string& path) {
  uint8_t block[128] = {};
  return RmCall(RM_OP_BUILD_IN_BULK, block, nullptr, nullptr, const_cast<char*>(path.c_str()),
                255, 0);
}

uint32_t UniqueCount(RmFile& f, size_t segment) {
  std::vector<uint8_t> s = f.Stat();
  return GetU32(s.data(), KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * segment + KDX_SS_UNIQUE_COUNT);
}

// What a file holds, as its walks give it.
struct Contents {
  std::vector<std::string> walks[4];  // physical, then keys 0, 1, 2
  uint32_t distinct[3] = {};
  bool operator==(const Contents& o) const {
    for (int w = 0; w < 4; ++w)
      if (walks[w] != o.walks[w]) return false;
    return std::equal(distinct, distinct + 3, o.distinct);
  }
};

Contents Read(const std::string& path) {
  Contents c;
  RmFile f;
  EXPECT_EQ(f.Open(path), 0);
  c.walks[0] = f.All(255);
  for (uint8_t k = 0; k < 3; ++k) {
    c.walks[k + 1] = f.All(k);
    EXPECT_EQ(f.last, RM_STATUS_END_OF_FILE);
  }
  for (size_t k = 0; k < 3; ++k) c.distinct[k] = UniqueCount(f, k);
  EXPECT_EQ(f.Close(), 0);
  return c;
}

struct Build {
  std::vector<uint16_t> answers;  // each insert's status
  std::vector<std::string> midWalk;  // key 1's walk half way, when asked for
  uint32_t midDistinct = 0;          // and its distinct values before it
};

// Inserts n records (and, every 97th call, a record whose id is taken)
// through one handle, declared a bulk build or not.
Build Fill(const std::string& path, bool bulk, uint32_t n, bool readHalfWay = false) {
  Build b;
  EXPECT_EQ(RmCreate(path, Layout()), 0);
  if (bulk) EXPECT_EQ(DeclareBulk(path), 0);
  RmFile f;
  EXPECT_EQ(f.Open(path), 0);
  for (uint32_t i = 0; i < n; ++i) {
    b.answers.push_back(f.Insert(Record(i, n)));
    if (i % 97 == 96) {
      std::string again = Record(i / 2, n);
      again[30] = 'x';  // another record, the same id
      b.answers.push_back(f.Insert(again));
    }
    if (readHalfWay && i == n / 2) {
      b.midDistinct = UniqueCount(f, 1);
      b.midWalk = f.All(1);
    }
  }
  EXPECT_EQ(f.Close(), 0);
  return b;
}

// The files of a folder, but for `except`.
std::vector<std::string> OtherFiles(const std::string& dir, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string() != except) names.push_back(e.path().filename().string());
  return names;
}

uint16_t Check(const std::string& path, uint32_t* findings = nullptr) {
  RmCheckSummary s = {};
  uint16_t st = RmCheck(path.c_str(), nullptr, 0, 0, nullptr, nullptr, nullptr, &s, sizeof s);
  if (findings) *findings = s.findings;
  return st;
}

int RM_API CountRecord(void* context, uint32_t, const void*, uint32_t) {
  ++*static_cast<uint32_t*>(context);
  return 0;
}

// The records a salvage writes.
uint32_t Salvaged(const std::string& path) {
  uint32_t count = 0;
  RmCheckSummary s = {};
  RmCheck(path.c_str(), nullptr, 0, RM_CHECK_SALVAGE, nullptr, CountRecord, &count, &s, sizeof s);
  return count;
}

class EngineBulk : public ::testing::Test {
 protected:
  void TearDown() override { kdxutil::SetEnv("RMAPI32_BULK_MEMORY", ""); }
  TempDir dir_;
};

TEST_F(EngineBulk, BuildsWhatTheOrdinaryInsertsBuild) {
  const uint32_t n = 3000;
  std::string plain = dir_.Path("plain.dat");
  Build expected = Fill(plain, false, n);
  Contents want = Read(plain);
  ASSERT_EQ(want.walks[0].size(), n);
  ASSERT_EQ(std::count(expected.answers.begin(), expected.answers.end(), RM_STATUS_DUPLICATE_KEY),
            static_cast<long>(n / 97));
  // In memory; spilled to runs (the memory bound lowered; the unique key's
  // table then outgrows its own bound, at once or after 2,867 values, and
  // that key is built then and goes on as always); a read by key half way.
  struct Case {
    const char* what;
    const char* memory;
    bool readHalfWay;
  } cases[] = {{"in memory", "", false},
               {"spilled runs", "20000", false},
               {"spilled runs, unique values over their bound from the start", "3000", false},
               {"spilled runs, unique values over their bound part way", "10000", false},
               {"read by key half way", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kdxutil::SetEnv("RMAPI32_BULK_MEMORY", c.memory);
    std::string path = dir_.Path("bulk.dat");
    Build got = Fill(path, true, n, c.readHalfWay);
    EXPECT_EQ(got.answers, expected.answers);
    if (c.readHalfWay) {
      // Every record inserted before the read (the first n/2 + 1), in key order.
      std::set<std::string> inserted(want.walks[0].begin(), want.walks[0].begin() + n / 2 + 1);
      std::vector<std::string> before;
      for (const std::string& r : want.walks[2])
        if (inserted.count(r)) before.push_back(r);
      EXPECT_EQ(got.midWalk, before);
      std::set<std::string> names;
      for (const std::string& r : inserted) names.insert(r.substr(8, 12));
      EXPECT_EQ(got.midDistinct, names.size());
    }
    EXPECT_TRUE(Read(path) == want);
    EXPECT_EQ(Check(path), 0);
    // No run file stays beside it.
    EXPECT_TRUE(OtherFiles(dir_.path(), "bulk.dat") == std::vector<std::string>{"plain.dat"});
    std::filesystem::remove(path);
  }
}

TEST_F(EngineBulk, AFailedBuildClosedIsWholeAndAStoppedOneIsRefused) {
  const uint32_t n = 2000;
  kdxutil::SetEnv("RMAPI32_BATCH_OPS", "100");
  std::string path = dir_.Path("bulk.dat"), stopped = dir_.Path("stopped.dat");
  ASSERT_EQ(RmCreate(path, Layout()), 0);
  ASSERT_EQ(DeclareBulk(path), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t i = 0; i < n / 2; ++i) ASSERT_EQ(f.Insert(Record(i, n)), 0);
    // Batches committed, keys not built: what a kill would leave.
    std::vector<uint8_t> bytes = ReadAll(path);
    WriteAll(stopped, bytes);
    // The build stops at a duplicate, and the file is closed.
    EXPECT_EQ(f.Insert(Record(3, n)), RM_STATUS_DUPLICATE_KEY);
    EXPECT_EQ(f.Close(), 0);
  }
  kdxutil::SetEnv("RMAPI32_BATCH_OPS", "");
  Contents c = Read(path);
  EXPECT_EQ(c.walks[0].size(), n / 2);
  EXPECT_EQ(c.walks[1].size(), n / 2);
  EXPECT_EQ(c.distinct[0], n / 2);
  EXPECT_EQ(Check(path), 0);
  RmFile f;
  EXPECT_EQ(f.Open(stopped), RM_STATUS_FILE_DAMAGED);
  uint32_t findings = 0;
  EXPECT_EQ(Check(stopped, &findings), RM_STATUS_FILE_DAMAGED);
  EXPECT_GT(findings, 0u);
  // Its records are all there for a salvage.
  EXPECT_EQ(Salvaged(stopped), n / 2);
}

TEST_F(EngineBulk, PagesAreFullerThanAShuffledBuild) {
  // Two short keys, so that the key pages weigh. The ordinary build in
  // small batches, so that its entries land at random places.
  auto layout = MakeLayout(24, 4096, 0, {{1, 8}, {9, 12, KDX_KF_DUPLICATES}});
  const uint32_t n = 20000;
  uintmax_t bytes[2] = {};
  for (int bulk = 0; bulk < 2; ++bulk) {
    std::string path = dir_.Path(bulk ? "bulk.dat" : "plain.dat");
    ASSERT_EQ(RmCreate(path, layout), 0);
    if (bulk) ASSERT_EQ(DeclareBulk(path), 0);
    kdxutil::SetEnv("RMAPI32_BATCH_OPS", bulk ? "" : "100");
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(f.Insert(Record(i, n).substr(0, 24)), 0);
    ASSERT_EQ(f.Close(), 0);
    kdxutil::SetEnv("RMAPI32_BATCH_OPS", "");
    bytes[bulk] = std::filesystem::file_size(path);
  }
  EXPECT_LT(bytes[1] * 10, bytes[0] * 9) << bytes[1] << " against " << bytes[0];
}

TEST_F(EngineBulk, OnlyAnEmptyFileOpenedAfterTheCallIsBuiltInBulk) {
  // A file with records already, or a second open, goes on as always: a
  // kill between its commits keeps what they committed.
  kdxutil::SetEnv("RMAPI32_BATCH_OPS", "10");
  std::string path = dir_.Path("f.dat"), copy = dir_.Path("copy.dat");
  ASSERT_EQ(RmCreate(path, Layout()), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(f.Insert(Record(0, 100)), 0);
  }
  ASSERT_EQ(DeclareBulk(path), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  for (uint32_t i = 1; i < 30; ++i) ASSERT_EQ(f.Insert(Record(i, 100)), 0);
  WriteAll(copy, ReadAll(path));
  kdxutil::SetEnv("RMAPI32_BATCH_OPS", "");
  RmFile g;
  ASSERT_EQ(g.Open(copy), 0);
  // The first record and the two batches committed.
  EXPECT_EQ(g.All(0).size(), 21u);
  EXPECT_EQ(g.Close(), 0);
  EXPECT_EQ(f.Close(), 0);
}

// kdxutil: a clone and an index (both built in bulk) save as their sources.
TEST_F(EngineBulk, KdxutilCloneAndIndexSaveAsTheirSources) {
  const uint32_t n = 3000;
  std::string src = dir_.Path("src.dat");
  Fill(src, false, n);
  // Physically, and in the order of key 1 (equal values of the long key
  // then come in the clone's own insertion order, so its walk is left out).
  struct Clone {
    std::vector<std::string> order;
    std::vector<const char*> keys;
  } clones[] = {{{}, {"0", "1", "2"}}, {{"--key", "1"}, {"0", "1"}}};
  for (const Clone& c : clones) {
    std::string clone = dir_.Path("clone.dat");
    std::vector<std::string> args = {src, clone, "--force"};
    args.insert(args.end(), c.order.begin(), c.order.end());
    ASSERT_EQ(kdxutil::RunCaptured("clone", args).exit, 0);
    EXPECT_EQ(Check(clone), 0);
    for (const char* k : c.keys) {
      SCOPED_TRACE(k);
      std::string a = dir_.Path(std::string("a") + k), b = dir_.Path(std::string("b") + k);
      if (!FileExists(a)) ASSERT_EQ(kdxutil::RunCaptured("save", {src, a, "--key", k}).exit, 0);
      std::filesystem::remove(b);
      ASSERT_EQ(kdxutil::RunCaptured("save", {clone, b, "--key", k}).exit, 0);
      EXPECT_TRUE(ReadAll(a) == ReadAll(b));
    }
  }
  // An index over the name: the save by it is the save by key 1.
  std::string idx = dir_.Path("name.idx"), byIdx = dir_.Path("by.seq");
  ASSERT_EQ(kdxutil::RunCaptured("index", {src, idx, "--segment", "9:12"}).exit, 0);
  ASSERT_EQ(kdxutil::RunCaptured("save", {src, byIdx, "--index", idx}).exit, 0);
  EXPECT_TRUE(ReadAll(byIdx) == ReadAll(dir_.Path("a1")));
  EXPECT_EQ(Check(idx), 0);
}

}  // namespace
}  // namespace kdx
