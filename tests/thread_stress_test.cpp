// Eight host threads at once on our record manager, each loading, saving
// (physically, by a key, by an index file), copying, indexing and
// reporting its own files, round after round, one of them with heap faults
// injected into its own allocations. Every output equals the one a
// single-threaded run makes, every failure is the clean out-of-memory one,
// and the tracker is empty at the end. Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "frame/heap_fault.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "records.h"
#include "test_support.h"

namespace kdx {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3;

// Variable-length records of at least 12 bytes: key 0 a unique 8-digit
// number, key 1 four bytes with duplicates; two records longer than the
// transfer buffer.
std::vector<uint8_t> Layout() {
  return MakeLayout(12, 4096, KDX_FF_VARIABLE, {SegDef{1, 8}, SegDef{9, 4, KDX_KF_DUPLICATES}});
}

std::vector<Bytes> Records() {
  std::vector<Bytes> r;
  const char* seconds[] = {"bbbb", "aaaa", "cccc"};
  for (unsigned i = 0; i < 40; ++i) {
    size_t n = i == 7 || i == 30 ? 60000 + i : 12 + (i * 37) % 300;
    r.push_back(Rec(n, i + 1, std::to_string(90000000 - i * 11) + seconds[i % 3]));
  }
  return r;
}

// A one-key layout: 4 bytes at position 13, duplicates allowed.
Bytes IndexKey() {
  Bytes k(KDX_SEGMENT_SPEC_SIZE, 0);
  PutU16(k.data(), KDX_SS_POSITION, 13);
  PutU16(k.data(), KDX_SS_LENGTH, 4);
  PutU16(k.data(), KDX_SS_KEY_FLAGS, KDX_KF_DUPLICATES);
  return k;
}

using Outputs = std::map<std::string, Bytes>;

// One round in `dir`: the outputs it made, or the first failure's
// result/detail in *failure (then the outputs are incomplete).
Outputs OneRound(const std::string& dir, const std::string& input, std::string* failure) {
  auto path = [&](const char* name) { return dir + "/" + name; };
  for (const char* f : {"a.dat", "b.dat", "a.idx"}) std::remove(path(f).c_str());
  Outputs out;
  *failure = "";
  if (RmCreate(path("a.dat"), Layout()) != 0 || RmCreate(path("b.dat"), Layout()) != 0) {
    *failure = "create";
    return out;
  }
  int32_t st = 0;
  auto step = [&](const char* what, uint16_t r) {
    if (r != 0 && failure->empty()) *failure = std::string(what) + " " + std::to_string(r) + "/" + std::to_string(st);
    return r == 0;
  };
  Bytes key = IndexKey();
  bool ok = step("load", Load(input.c_str(), path("a.dat").c_str(), nullptr, 7, &st, nullptr, 0)) &&
            step("save", Save(path("a.dat").c_str(), path("phys.seq").c_str(), nullptr, 0xFFFF,
                              nullptr, nullptr, 5, &st, nullptr, 0)) &&
            step("save key", Save(path("a.dat").c_str(), path("k1.seq").c_str(), nullptr, 1,
                                  nullptr, nullptr, 5, &st, nullptr, 0)) &&
            step("copy", Copy(path("a.dat").c_str(), path("b.dat").c_str(), nullptr, nullptr, 1,
                              3, &st, nullptr, 0)) &&
            step("save copy", Save(path("b.dat").c_str(), path("copy.seq").c_str(), nullptr,
                                   0xFFFF, nullptr, nullptr, 5, &st, nullptr, 0)) &&
            step("index", Index(path("a.dat").c_str(), path("a.idx").c_str(), key.data(), nullptr,
                                4, &st, nullptr, 0)) &&
            step("save index", Save(path("a.dat").c_str(), path("idx.seq").c_str(),
                                    path("a.idx").c_str(), 0, nullptr, nullptr, 5, &st, nullptr,
                                    0));
  if (ok) {
    RmFile f;
    Bytes stat;
    if (f.Open(path("a.dat")) == 0) stat = f.Stat();
    stat.resize(KDX_STAT_BUFFER_SIZE, 0);
    ok = step("report", StatToReport(stat.data(), "A.DAT", path("report.txt").c_str(), &st));
  }
  if (ok)
    for (const char* f : {"phys.seq", "k1.seq", "copy.seq", "idx.seq", "report.txt"})
      out[f] = ReadAll(path(f));
  return out;
}

TEST(ThreadStress, EightThreadsGiveWhatOneThreadGives) {
  TempDir dir;
  std::string input = dir.Path("in.seq");
  WriteAll(input, SeqText(Records()));
  std::string failure;
  Outputs reference = OneRound(dir.Path(""), input, &failure);
  ASSERT_EQ(failure, "");
  ASSERT_EQ(reference.size(), 5u);

  std::atomic<int> mismatches{0}, dirty{0}, faultsHit{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    std::string mine = dir.Path("t" + std::to_string(t));
    ASSERT_TRUE(std::filesystem::create_directory(mine));
    threads.emplace_back([&, t, mine] {
      for (int round = 0; round < kRounds; ++round) {
        // Thread 0 fails one of its own allocations each round.
        if (t == 0) HeapFailAfter(1 + round * 3);
        std::string why;
        Outputs got = OneRound(mine, input, &why);
        bool faulted = t == 0 && HeapFaultFired();
        HeapFailAfter(0);
        if (faulted && !why.empty()) {
          ++faultsHit;
          // The one failure a heap fault may cause: 4004/4034.
          if (why.find(" 4004/4034") == std::string::npos) ++dirty;
          continue;
        }
        if (!why.empty() || got != reference) ++mismatches;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(dirty.load(), 0);
  EXPECT_GT(faultsHit.load(), 0);
  TrackerState s = TrackerSnapshot();
  EXPECT_FALSE(s.hasTable);
  EXPECT_EQ(s.inUse, 0u);
}

}  // namespace
}  // namespace kdx
