// The entries of keys with sorted duplicates, gathered through a batch and
// put in key order before it commits: walks and distinct counts equal a
// model after every batch and after a reopen, for values shuffled over
// many batches; a read by such a key in the middle of a batch (through
// another handle too) sees every insert before it; and a kill after some
// committed batches keeps exactly those, their keys whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cli_support.h"
#include "engine_test_support.h"
#include "test_support.h"

namespace kdx {
namespace {

// A unique id, a name with duplicates, a short code with duplicates.
constexpr uint16_t kLength = 24;
std::vector<uint8_t> Layout() {
  return MakeLayout(kLength, 4096, 0,
                    {{1, 8}, {9, 12, KDX_KF_DUPLICATES}, {21, 4, KDX_KF_DUPLICATES}});
}

// The i-th record: ids in shuffled order, `names` names and 7 codes, each
// spread over the whole run of inserts.
std::string Record(uint32_t i, uint32_t names) {
  uint32_t id = (i * 7919u) % 1000003u;
  char r[kLength + 1];
  std::snprintf(r, sizeof r, "%08u%012u%04u", id, (i * 2654435761u) % names, (i * 31u) % 7);
  return std::string(r, kLength);
}

// The records in the order of key k (1: bytes 8-19, 2: bytes 20-23),
// equal values in insertion order.
std::vector<std::string> ByKey(std::vector<std::string> records, int k) {
  size_t at = k == 1 ? 8 : 20, n = k == 1 ? 12 : 4;
  std::stable_sort(records.begin(), records.end(), [=](const std::string& a, const std::string& b) {
    return a.compare(at, n, b, at, n) < 0;
  });
  return records;
}

uint32_t Distinct(const std::vector<std::string>& records, int k) {
  size_t at = k == 1 ? 8 : 20, n = k == 1 ? 12 : 4;
  std::set<std::string> values;
  for (const std::string& r : records) values.insert(r.substr(at, n));
  return static_cast<uint32_t>(values.size());
}

uint32_t UniqueCount(RmFile& f, size_t segment) {
  std::vector<uint8_t> s = f.Stat();
  return GetU32(s.data(), KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * segment + KDX_SS_UNIQUE_COUNT);
}

// What `f` gives by both keys of duplicates, against the model.
void ExpectKeys(RmFile& f, const std::vector<std::string>& model) {
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(f.All(static_cast<uint8_t>(k)), ByKey(model, k));
    EXPECT_EQ(f.last, RM_STATUS_END_OF_FILE);
    EXPECT_EQ(UniqueCount(f, static_cast<size_t>(k)), Distinct(model, k));
  }
}

class EngineSorted : public ::testing::Test {
 protected:
  void TearDown() override { kdxutil::SetEnv("RMAPI32_BATCH_OPS", ""); }
  TempDir dir;
  std::string path = dir.Path("sorted.dat");
};

// Batches of several sizes, each checked once committed, and the file
// again after its close.
TEST_F(EngineSorted, BatchesOfShuffledDuplicatesEqualTheModel) {
  struct Case {
    const char* batch;
    uint32_t records, names;
  } cases[] = {{"1", 60, 5}, {"7", 700, 400}, {"64", 1500, 40}, {"500", 3000, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    kdxutil::SetEnv("RMAPI32_BATCH_OPS", c.batch);
    std::remove(path.c_str());
    ASSERT_EQ(RmCreate(path, Layout()), 0);
    uint32_t batch = static_cast<uint32_t>(std::atoi(c.batch));
    std::vector<std::string> model;
    {
      RmFile f;
      ASSERT_EQ(f.Open(path), 0);
      for (uint32_t i = 0; i < c.records; ++i) {
        model.push_back(Record(i, c.names));
        ASSERT_EQ(f.Insert(model.back()), 0) << i;
        // Committed now: checked through a second handle's reads, every
        // few batches (the reads would put a batch's entries early).
        if ((i + 1) % batch == 0 && (i + 1) / batch % 5 == 0) {
          RmFile g;
          ASSERT_EQ(g.Open(path), 0);
          ExpectKeys(g, model);
        }
      }
      ExpectKeys(f, model);
    }
    RmFile again;
    ASSERT_EQ(again.Open(path), 0);
    ExpectKeys(again, model);
    EXPECT_EQ(again.All(0).size(), model.size());
  }
}

// One batch: after each insert a walk by each key (through this handle
// and another of the same file) and the distinct counts hold it, and so
// do the committed file and a reopen.
TEST_F(EngineSorted, ReadsInTheMiddleOfABatchSeeEveryInsert) {
  ASSERT_EQ(RmCreate(path, Layout()), 0);
  std::vector<std::string> model;
  {
    RmFile f, g;
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(g.Open(path), 0);
    // A first batch deep enough that the next one gathers.
    for (uint32_t i = 0; i < 2000; ++i) {
      model.push_back(Record(i, 300));
      ASSERT_EQ(f.Insert(model.back()), 0);
    }
    ASSERT_EQ(f.Close(), 0);
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t i = 2000; i < 2060; ++i) {
      model.push_back(Record(i, 300));
      ASSERT_EQ(f.Insert(model.back()), 0);
      if (i % 3 == 0) ExpectKeys(f, model);
      if (i % 3 == 1) ExpectKeys(g, model);
    }
    // A duplicate of the unique key still answers at its call, and
    // leaves nothing of its other keys.
    std::string again = Record(2030, 300);
    again[9] = 'x';
    EXPECT_EQ(f.Insert(again), RM_STATUS_DUPLICATE_KEY);
    ExpectKeys(g, model);
  }
  RmFile reopened;
  ASSERT_EQ(reopened.Open(path), 0);
  ExpectKeys(reopened, model);
}

// The child: a file whose first batch is deep enough to gather, then
// `batches` batches of 50 and 30 inserts of one more, left open; it says
// so in a file beside the data file and waits to be killed.
constexpr uint32_t kChildBatch = 50;
int KillChild(const std::string& path, uint32_t batches) {
  RmFile f;
  if (f.Open(path) != 0) return 3;
  uint32_t total = 1000 + batches * kChildBatch + 30;
  for (uint32_t i = 0; i < total; ++i) {
    if (f.Insert(Record(i, 97)) != 0) return 4;
    // Its own commit: the first 1000 as one batch.
    if (i == 999) {
      if (f.Close() != 0 || f.Open(path) != 0) return 5;
    }
  }
  WriteAll(path + ".ready", std::string("ready"));
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(EngineSortedChild, Run) {
  const char* request = std::getenv("KDX_SORTED_CHILD");
  if (!request) GTEST_SKIP() << "runs only as a child process";
  std::string s(request);
  size_t bar = s.find('|');
  std::exit(KillChild(s.substr(bar + 1), static_cast<uint32_t>(std::stoul(s.substr(0, bar)))));
}

TEST_F(EngineSorted, AKillKeepsExactlyTheCommittedBatches) {
  for (uint32_t batches : {0u, 3u}) {
    SCOPED_TRACE(batches);
    std::remove(path.c_str());
    std::remove((path + ".ready").c_str());
    ASSERT_EQ(RmCreate(path, Layout()), 0);
    kdxutil::SetEnv("RMAPI32_BATCH_OPS", std::to_string(kChildBatch).c_str());
    ChildProcess child;
    ASSERT_TRUE(child.Run("KDX_SORTED_CHILD", "EngineSortedChild.Run",
                          std::to_string(batches) + "|" + path,
                          [&](const std::string&) { return KillChild(path, batches); }));
    // Until the child has made its inserts (or ended, which it should not).
    bool ready = false;
    for (int wait = 0; wait < 6000 && !ready; ++wait) {
      ready = ReadAll(path + ".ready").size() == 5;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ready);
    child.Kill();
    kdxutil::SetEnv("RMAPI32_BATCH_OPS", "");
    std::vector<std::string> model;
    for (uint32_t i = 0; i < 1000 + batches * kChildBatch; ++i) model.push_back(Record(i, 97));
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(f.All(255), model);
    EXPECT_EQ(f.All(0).size(), model.size());
    ExpectKeys(f, model);
  }
}

}  // namespace
}  // namespace kdx
