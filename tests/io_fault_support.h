// The shape every I/O fault sweep shares: a clean run counts the file
// system calls of an operation per kind, then the operation runs again
// once per call k with call k meeting the chosen error, and a check judges
// each faulty run. Sweeps can note what they did in a table, printed at the
// end of the program when KDX_FAULT_TABLE is set.
#ifndef KDX_TESTS_IO_FAULT_SUPPORT_H_
#define KDX_TESTS_IO_FAULT_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/io_fault.h"
#include "frame/tracker.h"

namespace kdx {

struct Outcome {
  uint16_t result;
  int32_t detail;
};

// The kinds of the library's own files, and those with the locks the
// record manager takes on its files.
inline const std::vector<IoKind> kFileKinds = {
    IoKind::kOpen, IoKind::kCreate, IoKind::kRead,  IoKind::kWrite,  IoKind::kSeek,
    IoKind::kSize, IoKind::kSync,   IoKind::kClose, IoKind::kRemove, IoKind::kRename};
inline const std::vector<IoKind> kEngineKinds = {
    IoKind::kOpen, IoKind::kCreate, IoKind::kRead,  IoKind::kWrite,  IoKind::kSeek, IoKind::kSize,
    IoKind::kSync, IoKind::kClose,  IoKind::kRemove, IoKind::kRename, IoKind::kLock};

inline const IoError kFailures[] = {IoError::kIo, IoError::kNoSpace, IoError::kTooLarge,
                                    IoError::kAccess, IoError::kTooManyFiles};
inline const IoError kHarmless[] = {IoError::kInterrupted, IoError::kShort};

inline const char* KindName(IoKind kind) {
  static const char* const names[] = {"open", "create", "read",   "write",  "seek", "size",
                                      "sync", "close",  "remove", "rename", "lock", "any"};
  return names[static_cast<int>(kind)];
}

struct CallCounts {
  long of[static_cast<int>(IoKind::kAny) + 1] = {};
  long operator[](IoKind kind) const { return of[static_cast<int>(kind)]; }
};

// The calls of one run of `op`, counted and none failed.
template <typename Op>
CallCounts CountCalls(const Op& op, const std::function<void()>& prepare = nullptr) {
  if (prepare) prepare();
  IoFailAt(IoKind::kAny, 0, IoError::kNone);
  op();
  CallCounts c;
  for (int i = 0; i <= static_cast<int>(IoKind::kAny); ++i)
    c.of[i] = IoCallCount(static_cast<IoKind>(i));
  IoFaultsOff();
  return c;
}

// One line of the table: the clean run's calls, the faults injected and
// the outcomes met.
struct SweepRow {
  CallCounts counts;
  long injected = 0;
  std::set<std::string> outcomes;
};

class FaultTable : public ::testing::Environment {
 public:
  static SweepRow& Row(const std::string& operation) { return Rows()[operation]; }
  void TearDown() override {
    if (!std::getenv("KDX_FAULT_TABLE")) return;
    std::printf("operation | calls per kind (clean run) | faults injected | outcomes\n");
    for (const auto& [name, row] : Rows()) {
      std::string calls, outcomes;
      for (IoKind kind : kEngineKinds)
        if (row.counts[kind]) calls += std::string(KindName(kind)) + " " +
                                       std::to_string(row.counts[kind]) + ", ";
      for (const std::string& o : row.outcomes) outcomes += o + "; ";
      std::printf("%s | %s| %ld | %s\n", name.c_str(), calls.c_str(), row.injected,
                  outcomes.c_str());
    }
  }

 private:
  static std::map<std::string, SweepRow>& Rows() {
    static std::map<std::string, SweepRow> rows;
    return rows;
  }
};

inline ::testing::Environment* const kFaultTableEnvironment =
    ::testing::AddGlobalTestEnvironment(new FaultTable);

inline std::string OutcomeText(const Outcome& o) {
  return std::to_string(o.result) + "/" + std::to_string(o.detail);
}

// Which calls of a kind a sweep fails: every one, or the first, the middle
// and the last (for the errors whose handling the path shares with EIO).
enum class Calls { kEvery, kSampled };

struct SweepOptions {
  const std::vector<IoKind>* kinds = &kFileKinds;
  Calls calls = Calls::kEvery;
  const char* table = nullptr;  // the row to note the sweep in, if any
  std::function<void()> prepare;  // before every run, its calls not counted
};

// For each kind: counts the calls of a clean run of `op`, then runs it once
// per chosen call k with call k meeting `error`; `check` judges each faulty
// run (the tracker must be empty after each). Returns the clean run's calls.
inline CallCounts Sweep(IoError error, const std::function<Outcome()>& op,
                        const std::function<void(IoKind kind, const Outcome&)>& check,
                        const SweepOptions& options = {}) {
  Outcome clean{};
  CallCounts counts = CountCalls([&] { clean = op(); }, options.prepare);
  EXPECT_EQ(clean.result, 0) << clean.detail;
  SweepRow* row = options.table ? &FaultTable::Row(options.table) : nullptr;
  if (row) row->counts = counts;
  for (IoKind kind : *options.kinds) {
    long n = counts[kind];
    std::set<long> picked;
    for (long k = 1; k <= n; ++k)
      if (options.calls == Calls::kEvery || k == 1 || k == n || k == (n + 1) / 2) picked.insert(k);
    for (long k : picked) {
      SCOPED_TRACE(std::string("call ") + std::to_string(k) + " of kind " + KindName(kind) +
                   ", error " + std::to_string(static_cast<int>(error)));
      if (options.prepare) options.prepare();
      IoFailAt(kind, k, error);
      Outcome o = op();
      bool fired = IoFaultFired();
      long fires = IoFaultFires();
      IoFaultsOff();
      EXPECT_TRUE(fired);
      EXPECT_EQ(fires, 1) << "the fault met more calls than the one it was set for";
      EXPECT_FALSE(TrackerSnapshot().hasTable);
      check(kind, o);
      if (row) {
        ++row->injected;
        row->outcomes.insert(std::string(KindName(kind)) + " " + OutcomeText(o));
      }
    }
  }
  return counts;
}

}  // namespace kdx

#endif  // KDX_TESTS_IO_FAULT_SUPPORT_H_
