// Every file system call of the operations on our record manager, failed
// one at a time, the library's calls and the engine's together: the engine
// runs in this program (rmapi32_inproc), on the program's one platform
// layer, so one countdown reaches both. For save (physically, by key, by an
// index file), load, copy, index and the engine's own create, open, insert
// and append: a clean run counts the calls per kind, then the run is
// repeated with call k failing, for every k with EIO and for the first,
// middle and last call of each kind with ENOSPC, EFBIG, EACCES and EMFILE
// (their paths are EIO's; the sample keeps the run short under Wine).
// Each time: a result the operation's failure table gives for that step,
// the engine's status being its I/O error or the status its open and
// create give for the system's error; the tracker empty; no engine file
// open; the inputs byte for byte unchanged; a file written by a failed
// load, copy or index opens and holds a prefix of the records, each whole;
// a run without the fault afterwards gives the clean output. An interrupted
// call or a short read or write gives exactly the clean run's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_os.h"
#include "engine/registry.h"
#include "engine_test_support.h"
#include "frame/operations.h"
#include "io_fault_support.h"
#include "recmgr/recmgr.h"
#include "records.h"
#include "test_support.h"

namespace kdx {
namespace {

// Variable-length records of at least 8 bytes, one unique key: the first
// 8 bytes. One record is longer than the transfer buffer, so saves read it
// in pieces and loads and copies append to it.
std::vector<uint8_t> DataLayout() { return MakeLayout(8, 1024, KDX_FF_VARIABLE, {SegDef{1, 8}}); }

std::vector<Bytes> Records() {
  return {Rec(30, 1, "00000003"), Rec(60000, 2, "00000001"), Rec(12, 3, "00000002"),
          Rec(200, 4, "00000004")};
}

// Every record of a data file in physical order, each read whole; the
// status of the open (and nothing read) when it does not open.
struct Contents {
  uint16_t open = 0;
  std::vector<Bytes> records;
};

Contents ReadBack(const std::string& path, const std::string& owner = "") {
  Contents c;
  RmFile f;
  c.open = f.Open(path, owner);
  if (c.open != 0) return c;
  Bytes r;
  // A walk that does not move on fails, and does not hang the sweep.
  for (uint16_t st = f.Read(RM_OP_STEP_FIRST, 255, &r, 80000); st == 0;
       st = f.Read(RM_OP_STEP_NEXT, 255, &r, 80000)) {
    c.records.push_back(r);
    if (c.records.size() > 1000) {
      ADD_FAILURE() << "the physical walk does not end";
      break;
    }
  }
  return c;
}

// True when `got` is the first records of `want` (in `want`'s order or in
// the order the keys give them), each whole.
bool IsPrefix(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
  return got.size() <= want.size() && std::equal(got.begin(), got.end(), want.begin());
}

// The statuses the engine gives for a failed file system call: its I/O
// error, for an open or create the status of the system's error, 18 for
// a full device and 54 for a file at its size limit; a map that cannot
// grow may also be reported as the file at its limit (54).
bool EngineStatusFits(IoError error, IoKind kind, uint16_t st) {
  if (kind == IoKind::kSize && st == RM_STATUS_RECORD_LIMIT) return true;
  switch (error) {
    case IoError::kTooManyFiles: return st == RM_STATUS_OUT_OF_MEMORY || st == RM_STATUS_IO_ERROR;
    case IoError::kAccess:
      return st == RM_STATUS_IO_ERROR || st == RM_STATUS_FILE_NOT_FOUND ||
             st == RM_STATUS_READ_ONLY;
    // A full device and a file at its size limit have statuses of their own.
    case IoError::kNoSpace: return st == RM_STATUS_DISK_FULL || st == RM_STATUS_IO_ERROR;
    case IoError::kTooLarge: return st == RM_STATUS_RECORD_LIMIT || st == RM_STATUS_IO_ERROR;
    default: return st == RM_STATUS_IO_ERROR;
  }
}

size_t OpenInEngine() { return rm::OpenHandleCount() + rm::OpenFileCount(); }

class EngineIoFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRecordManagerEntry(&RmCall);  // the in-process engine (RmCallInProcess)
    ASSERT_EQ(RmCreate(dat, DataLayout()), 0);
    RmFile f;
    ASSERT_EQ(f.Open(dat), 0);
    for (const Bytes& r : Records()) ASSERT_EQ(f.Insert(r), 0);
    ASSERT_EQ(f.Close(), 0);
    source = ReadAll(dat);
  }
  void TearDown() override {
    EXPECT_EQ(OpenInEngine(), 0u);
    SetRecordManagerEntry(nullptr);
  }

  // Sweeps `op` with every failure, then with the harmless faults; `check`
  // judges a failed run (also told the error), `clean` a run that must
  // give the clean result.
  void SweepAll(const char* name, const std::function<Outcome()>& op,
                const std::function<void(IoError, IoKind, const Outcome&)>& check,
                const std::function<void()>& prepare, const std::function<void()>& clean,
                bool eioOnly = false) {
    for (IoError e : kFailures) {
      if (eioOnly && e != IoError::kIo) continue;
      SweepOptions options;
      options.kinds = &kEngineKinds;
      options.calls = e == IoError::kIo ? Calls::kEvery : Calls::kSampled;
      options.table = name;
      options.prepare = prepare;
      Sweep(e, [&] { return Checked(op); }, [&](IoKind kind, const Outcome& o) {
        check(e, kind, o);
        EXPECT_TRUE(ReadAll(dat) == source);
        if (prepare) prepare();
        ASSERT_EQ(op().result, 0);  // without the fault
        clean();
      }, options);
    }
    for (IoError e : kHarmless) {
      SweepOptions options;
      options.kinds = &kEngineKinds;
      options.prepare = prepare;
      Sweep(e, [&] { return Checked(op); }, [&](IoKind, const Outcome& o) {
        EXPECT_EQ(o.result, 0) << o.detail;
        clean();
      }, options);
    }
  }

  // Runs `op` and checks that it left no engine file open.
  static Outcome Checked(const std::function<Outcome()>& op) {
    Outcome o = op();
    EXPECT_EQ(OpenInEngine(), 0u) << OutcomeText(o);
    return o;
  }

  TempDir dir;
  std::string dat = dir.Path("data.dat");
  Bytes source;
};

// ---- Save -------------------------------------------------------------------

struct SaveCase {
  const char* name;
  uint32_t keyNumber;
  bool byIndex;
};

class SaveOnEngine : public EngineIoFaults, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveOnEngine, FailsWithItsStepAndKeepsTheSource) {
  const SaveCase c = GetParam();
  std::string seq = dir.Path("out.seq"), idx = dir.Path("by.idx");
  int32_t st = 0;
  if (c.byIndex) {
    std::vector<uint8_t> key = MakeLayout(0, 0, 0, {SegDef{9, 4, KDX_KF_DUPLICATES}});
    key.erase(key.begin(), key.begin() + KDX_FILE_SPEC_SIZE);
    key.resize(key.size() + KDX_ACS_SIZE, 0);
    ASSERT_EQ(Index(dat.c_str(), idx.c_str(), key.data(), nullptr, 0, &st, nullptr, 0), 0) << st;
  }
  Bytes index = c.byIndex ? ReadAll(idx) : Bytes();
  auto op = [&] {
    Outcome o{};
    o.result = Save(dat.c_str(), seq.c_str(), c.byIndex ? idx.c_str() : nullptr, c.keyNumber,
                    nullptr, nullptr, 1, &o.detail, nullptr, 0);
    return o;
  };
  ASSERT_EQ(op().result, 0);
  Bytes clean = ReadAll(seq);
  SweepAll(
      c.name, op,
      [&](IoError e, IoKind kind, const Outcome& o) {
        if (c.byIndex) {
          EXPECT_TRUE(ReadAll(idx) == index);
        }
        if (o.result == 0) {  // a call whose failure changes nothing of the save
          EXPECT_TRUE(ReadAll(seq) == clean);
          return;
        }
        if (o.result == KDX_FAILED) {  // the sequential file's own calls
          EXPECT_EQ(o.detail, KDX_D_SEQ_FILE);
        } else {
          EXPECT_TRUE(o.result == KDX_RECMGR_FAILED || (c.byIndex && o.result == KDX_INDEX_FAILED))
              << OutcomeText(o);
          EXPECT_TRUE(EngineStatusFits(e, kind, static_cast<uint16_t>(o.detail))) << OutcomeText(o);
          EXPECT_NE(kind, IoKind::kCreate);  // the engine creates nothing in a save
        }
      },
      nullptr, [&] { EXPECT_TRUE(ReadAll(seq) == clean); });
}

INSTANTIATE_TEST_SUITE_P(Orders, SaveOnEngine,
                         ::testing::Values(SaveCase{"save physically", 0xFFFFFFFFu, false},
                                           SaveCase{"save by key 0", 0, false},
                                           SaveCase{"save by an index file", 0, true}),
                         [](const auto& info) {
                           return std::string(info.param.byIndex            ? "ByIndex"
                                              : info.param.keyNumber == 0 ? "ByKey"
                                                                          : "Physical");
                         });

// ---- Load, copy and index: records into a file of their own ------------------

// Which file a call of a kind belongs to, where only one side makes such
// calls: the engine alone takes locks; in a load and a copy only the engine
// makes any call at all of the data files, in an index only the engine
// creates (the index file).
struct IntoCase {
  const char* name;
  // The run from the data file or the sequential file into `target`
  // (made empty, or for the index removed, first).
  std::function<Outcome(const std::string& source, const std::string& seq,
                        const std::string& target)>
      run;
  uint16_t sourceResult;  // the result of a failed call on the source
  uint16_t targetResult;  // the result of a failed call on the target
  bool seqInput;          // reads the sequential file (its failures: 4004/4032)
  bool createsTarget;
};

std::vector<IntoCase> IntoCases() {
  return {
      {"load",
       [](const std::string&, const std::string& seq, const std::string& target) {
         Outcome o{};
         o.result = Load(seq.c_str(), target.c_str(), nullptr, 1, &o.detail, nullptr, 0);
         return o;
       },
       0, KDX_RECMGR_FAILED, true, false},
      {"copy",
       [](const std::string& source, const std::string&, const std::string& target) {
         Outcome o{};
         o.result = Copy(source.c_str(), target.c_str(), nullptr, nullptr, 0xFFFFFFFFu, 1,
                         &o.detail, nullptr, 0);
         return o;
       },
       KDX_RECMGR_FAILED, KDX_TARGET_FAILED, false, false},
      {"index",
       [](const std::string& source, const std::string&, const std::string& target) {
         Outcome o{};
         std::vector<uint8_t> key = MakeLayout(0, 0, 0, {SegDef{9, 4, KDX_KF_DUPLICATES}});
         key.erase(key.begin(), key.begin() + KDX_FILE_SPEC_SIZE);
         key.resize(key.size() + KDX_ACS_SIZE, 0);
         o.result = Index(source.c_str(), target.c_str(), key.data(), nullptr, 1, &o.detail,
                          nullptr, 0);
         return o;
       },
       KDX_RECMGR_FAILED, KDX_INDEX_FAILED, false, true},
  };
}

class IntoOnEngine : public EngineIoFaults, public ::testing::WithParamInterface<size_t> {};

TEST_P(IntoOnEngine, FailsWithItsStepAndKeepsAPrefix) {
  const IntoCase c = IntoCases()[GetParam()];
  std::string seq = dir.Path("in.seq"), target = dir.Path("target.dat");
  int32_t st = 0;
  ASSERT_EQ(Save(dat.c_str(), seq.c_str(), nullptr, 0xFFFFFFFFu, nullptr, nullptr, 1, &st,
                 nullptr, 0), 0);
  Bytes input = ReadAll(seq);
  auto prepare = [&] {
    std::remove(target.c_str());
    if (!c.createsTarget) {
      ASSERT_EQ(RmCreate(target, DataLayout()), 0);
    }
  };
  auto op = [&] { return c.run(dat, seq, target); };
  prepare();
  ASSERT_EQ(op().result, 0);
  const std::vector<Bytes> want = ReadBack(target).records;
  ASSERT_EQ(want.size(), Records().size());
  SweepAll(
      c.name, op,
      [&](IoError e, IoKind kind, const Outcome& o) {
        EXPECT_TRUE(ReadAll(seq) == input);
        Contents left = ReadBack(target);
        // The records are on the disk only when every write and sync of
        // the target succeeded.
        if (kind == IoKind::kWrite || kind == IoKind::kSync) {
          EXPECT_EQ(o.result, c.targetResult) << OutcomeText(o);
        }
        if (o.result == 0) {  // a call whose failure changes nothing
          EXPECT_TRUE(left.records == want);
          return;
        }
        if (c.seqInput && o.result == KDX_FAILED) {
          EXPECT_EQ(o.detail, KDX_D_SEQ_FILE);
          EXPECT_NE(kind, IoKind::kLock);
        } else {
          EXPECT_TRUE(o.result == c.sourceResult || o.result == c.targetResult) << OutcomeText(o);
          // Writes refused after the open fell back to reading only.
          EXPECT_TRUE(EngineStatusFits(e, kind, static_cast<uint16_t>(o.detail)) ||
                      (o.result == c.targetResult && o.detail == RM_STATUS_READ_ONLY))
              << OutcomeText(o);
          if (kind == IoKind::kCreate) {
            EXPECT_EQ(o.result, c.targetResult);
          }
        }
        // What the failed run wrote opens and holds whole records, the
        // first ones; an index file that was never created is not there.
        if (c.createsTarget && !FileExists(target)) return;
        EXPECT_EQ(left.open, 0) << OutcomeText(o);
        EXPECT_TRUE(IsPrefix(left.records, want))
            << OutcomeText(o) << ": " << left.records.size() << " records";
      },
      prepare, [&] { EXPECT_TRUE(ReadBack(target).records == want); });
}

INSTANTIATE_TEST_SUITE_P(Operations, IntoOnEngine, ::testing::Range<size_t>(0, 3),
                         [](const auto& info) { return IntoCases()[info.param].name; });

// ---- The engine's own calls -------------------------------------------------

// One engine call, or a short sequence on one file: the status of the first
// call that failed, and which call (detail).
struct EngineCase {
  const char* name;
  std::function<Outcome(const std::string& path)> run;
  bool creates;  // the path is removed before each run, else a copy of the data file
  const char* owner;
  // EIO alone of the failures: the owned create makes the plain create's
  // file calls, and each of its runs derives the owner's key, slow by
  // design.
  bool eioOnly;
  // The records the file may hold after a failed run, besides the old ones.
  std::vector<std::vector<Bytes>> addedMayBe;
};

Outcome FirstFailure(std::initializer_list<uint16_t> statuses) {
  int32_t step = 0;
  for (uint16_t st : statuses) {
    ++step;
    if (st != 0) return {st, step};
  }
  return {0, 0};
}

Bytes Appended() {
  Bytes r = Rec(40, 9, "00000009");
  Bytes more = Rec(70000, 10);
  r.insert(r.end(), more.begin(), more.end());
  return r;
}

std::vector<EngineCase> EngineCases() {
  return {
      {"engine create (14)",
       [](const std::string& path) { return Outcome{RmCreate(path, DataLayout(), 255), 0}; },
       true, "", false, {{}}},
      {"engine create owned (90)",
       [](const std::string& path) { return Outcome{RmCreateOwned(path, "owner", DataLayout()), 0}; },
       true, "owner", true, {{}}},
      {"engine open and close",
       [](const std::string& path) {
         RmFile f;
         uint16_t open = f.Open(path);
         return FirstFailure({open, open == 0 ? f.Close() : uint16_t{0}});
       },
       false, "", false, {{}}},
      {"engine insert",
       [](const std::string& path) {
         RmFile f;
         uint16_t open = f.Open(path);
         if (open != 0) return Outcome{open, 1};
         uint16_t insert = f.Insert(Rec(50, 8, "00000008"));
         return FirstFailure({open, insert, f.Close()});
       },
       false, "", false, {{}, {Rec(50, 8, "00000008")}}},
      {"engine append",
       [](const std::string& path) {
         RmFile f;
         uint16_t open = f.Open(path);
         if (open != 0) return Outcome{open, 1};
         Bytes whole = Appended();
         uint16_t insert = f.Insert(Bytes(whole.begin(), whole.begin() + 40));
         Bytes append(20, 0);
         PutU32(append.data(), 0, 0xA0000000u);
         PutU32(append.data(), 4, 1);
         PutU32(append.data(), 12, 70000);
         append.insert(append.end(), whole.begin() + 40, whole.end());
         uint32_t n = static_cast<uint32_t>(append.size());
         uint16_t appended =
             insert ? 0 : RmCall(RM_OP_APPEND, f.block, append.data(), &n, f.key, 255, 0);
         return FirstFailure({open, insert, appended, f.Close()});
       },
       false, "", false, {{}, {Appended()}}},
  };
}

class EngineCalls : public EngineIoFaults, public ::testing::WithParamInterface<size_t> {};

TEST_P(EngineCalls, FailWithAnIoStatusAndLeaveAFileThatOpens) {
  const EngineCase c = EngineCases()[GetParam()];
  std::string path = dir.Path("file.dat");
  auto prepare = [&] {
    std::remove(path.c_str());
    if (!c.creates) WriteAll(path, source);
  };
  auto op = [&] { return c.run(path); };
  prepare();
  ASSERT_EQ(op().result, 0);
  const std::vector<Bytes> old = c.creates ? std::vector<Bytes>() : Records();
  auto holdsOneOfTheOutcomes = [&](const std::vector<Bytes>& got) {
    for (const std::vector<Bytes>& added : c.addedMayBe) {
      std::vector<Bytes> w = old;
      w.insert(w.end(), added.begin(), added.end());
      if (got == w) return true;
    }
    return false;
  };
  auto cleanRecords = [&] {
    std::vector<Bytes> w = old;
    w.insert(w.end(), c.addedMayBe.back().begin(), c.addedMayBe.back().end());
    return w;
  };
  SweepAll(
      c.name, op,
      [&](IoError e, IoKind kind, const Outcome& o) {
        if (o.result != 0) {
          EXPECT_TRUE(EngineStatusFits(e, kind, o.result) ||
                      (o.result == RM_STATUS_READ_ONLY && o.detail > 1))
              << OutcomeText(o);
        }
        // A create that failed leaves no file, or a whole empty one.
        if (c.creates && !FileExists(path)) return;
        Contents left = ReadBack(path, c.owner);
        EXPECT_EQ(left.open, 0) << OutcomeText(o);
        if (o.result == 0) {
          EXPECT_TRUE(left.records == cleanRecords());
        } else {
          EXPECT_TRUE(holdsOneOfTheOutcomes(left.records))
              << OutcomeText(o) << ": " << left.records.size() << " records";
        }
      },
      prepare, [&] { EXPECT_TRUE(ReadBack(path, c.owner).records == cleanRecords()); },
      c.eioOnly);
}

INSTANTIATE_TEST_SUITE_P(Calls, EngineCalls, ::testing::Range<size_t>(0, 5),
                         [](const auto& info) {
                           std::string n = EngineCases()[info.param].name;
                           std::string id;
                           for (char ch : n)
                             if (std::isalnum(static_cast<unsigned char>(ch))) id += ch;
                           return id;
                         });

// The engine's locks, on handles of this process (each open is its own, as
// another process's would be): readers share with each other and with one
// writer; a second writer, a create and a check are refused beside a
// writer; a create is refused beside any open, and its lock through a
// handle that can only read still keeps out writers. Published states are
// found by a writer's search, the lowest first. Every lock call asks the
// fault seam.
TEST(EngineLocks, ReadersBesideOneWriterCreatesAloneAndPublishedStatesFound) {
  using rm::FileLock;
  TempDir dir;
  std::string path = dir.Path("l.dat");
  ASSERT_EQ(RmCreate(path, DataLayout()), 0);
  struct Open {
    kdx::FileHandle h;
    explicit Open(const std::string& p, FileMode mode) : h(FileOpen(p.c_str(), mode)) {}
    ~Open() {
      if (h != kNoFile) FileClose(h);
    }
  };
  Open a(path, FileMode::kReadWrite), b(path, FileMode::kReadWrite), c(path, FileMode::kRead);
  ASSERT_NE(a.h, kNoFile);
  ASSERT_NE(b.h, kNoFile);
  ASSERT_NE(c.h, kNoFile);
  ASSERT_EQ(rm::FileTryLock(a.h, FileLock::kReader), 0);
  ASSERT_EQ(rm::FileTryLock(b.h, FileLock::kReader), 0);
  EXPECT_FALSE(rm::FileWriterBeside(b.h));
  EXPECT_EQ(rm::FileTryLock(c.h, FileLock::kCreator), RM_STATUS_FILE_IN_USE);
  {
    // A gate the system refuses leaves a reader.
    IoFailAt(IoKind::kLock, 1, IoError::kIo);
    EXPECT_EQ(rm::FileTakeWriterGate(a.h), RM_STATUS_IO_ERROR);
    IoFaultsOff();
  }
  EXPECT_FALSE(rm::FileWriterBeside(b.h));
  IoFailAt(IoKind::kLock, 0, IoError::kNone);
  ASSERT_EQ(rm::FileTakeWriterGate(a.h), 0);  // b reads beside it
  EXPECT_EQ(IoCallCount(IoKind::kLock), 1);
  IoFaultsOff();
  EXPECT_TRUE(rm::FileWriterBeside(b.h));
  EXPECT_EQ(rm::FileTakeWriterGate(b.h), RM_STATUS_FILE_IN_USE);  // a writes
  EXPECT_EQ(rm::FileTryLock(c.h, FileLock::kReader), 0);
  EXPECT_EQ(rm::FileTryLock(Open(path, FileMode::kRead).h, FileLock::kChecker),
            RM_STATUS_FILE_IN_USE);
  EXPECT_EQ(rm::FileTryLock(Open(path, FileMode::kReadWrite).h, FileLock::kCreator),
            RM_STATUS_FILE_IN_USE);
  // Published states: the writer finds the lowest below its bound.
  EXPECT_EQ(rm::FileOldestReader(a.h, 100), 100u);
  ASSERT_EQ(rm::FileRegisterReader(b.h, 41), 0);
  ASSERT_EQ(rm::FileRegisterReader(c.h, 7), 0);
  ASSERT_EQ(rm::FileRegisterReader(c.h, 90), 0);
  EXPECT_EQ(rm::FileOldestReader(a.h, 100), 7u);
  EXPECT_EQ(rm::FileOldestReader(a.h, 7), 7u);  // none below 7
  EXPECT_EQ(rm::FileOldestReader(a.h, 5), 5u);
  rm::FileUnregisterReader(c.h, 7);
  EXPECT_EQ(rm::FileOldestReader(a.h, 100), 41u);
  EXPECT_EQ(rm::FileOldestReader(a.h, 1u << 30), 41u);
  rm::FileUnregisterReader(b.h, 41);
  EXPECT_EQ(rm::FileOldestReader(a.h, 100), 90u);
  FileClose(c.h);  // its states go with it
  c.h = kNoFile;
  EXPECT_EQ(rm::FileOldestReader(a.h, 100), 100u);
  IoFailAt(IoKind::kLock, 1, IoError::kIo);
  EXPECT_EQ(rm::FileRegisterReader(b.h, 3), RM_STATUS_IO_ERROR);
  IoFaultsOff();
  EXPECT_EQ(rm::FileOldestReader(a.h, 100), 100u);
  FileClose(a.h);
  a.h = kNoFile;
  FileClose(b.h);
  b.h = kNoFile;
  // The create's lock through a handle that can only read: alone, it holds
  // the file; no writer comes beside it (POSIX holds it shared, so a reader
  // may: it reads the old file whole; Windows holds it exclusively).
  Open r(path, FileMode::kRead);
  ASSERT_EQ(rm::FileTryLock(r.h, FileLock::kCreator), 0);
  Open d(path, FileMode::kReadWrite);
  ASSERT_NE(d.h, kNoFile);
#ifdef _WIN32
  EXPECT_EQ(rm::FileTryLock(d.h, FileLock::kReader), RM_STATUS_FILE_IN_USE);
#else
  ASSERT_EQ(rm::FileTryLock(d.h, FileLock::kReader), 0);
  EXPECT_EQ(rm::FileTakeWriterGate(d.h), RM_STATUS_FILE_IN_USE);
#endif
  EXPECT_EQ(rm::FileTryLock(Open(path, FileMode::kReadWrite).h, FileLock::kCreator),
            RM_STATUS_FILE_IN_USE);
  IoFailAt(IoKind::kLock, 1, IoError::kIo);
  EXPECT_EQ(rm::FileTryLock(d.h, FileLock::kCreator), RM_STATUS_IO_ERROR);
  IoFaultsOff();
}

}  // namespace
}  // namespace kdx
