// Every file system call of the operations, failed one at a time: a clean
// run counts the calls, then the run is repeated once per call k with call
// k failing (EIO, ENOSPC, EFBIG, EACCES, EMFILE). Each time the operation
// answers the file failure of its step, releases everything (tracker
// empty, engine files closed, no leak under the sanitizers) and leaves its
// inputs unchanged; a run without the fault afterwards succeeds. An
// interrupted call or a short read or write at any k changes nothing: the
// output is byte for byte that of the clean run.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "frame/bytes.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "desc/stat_to_desc.h"
#include "file_size_limit.h"
#include "io_fault_support.h"
#include "records.h"
#include "test_support.h"

namespace kdx {
namespace {

// A whole-file statistics buffer: 100-byte records, one key of one segment.
Bytes SmallStat() {
  Bytes stat(KDX_STAT_BUFFER_SIZE, 0);
  PutU16(stat.data(), KDX_FS_RECORD_LENGTH, 100);
  PutU16(stat.data(), KDX_FS_PAGE_SIZE, 1024);
  PutU8(stat.data(), KDX_FS_KEY_COUNT, 1);
  PutU32(stat.data(), KDX_FS_RECORD_COUNT, 3000);
  PutU16(stat.data(), KDX_FILE_SPEC_SIZE + KDX_SS_POSITION, 1);
  PutU16(stat.data(), KDX_FILE_SPEC_SIZE + KDX_SS_LENGTH, 8);
  return stat;
}

// For an operation that writes one file: every call of each kind failed
// with each error gives `result` and `detail` (and a clean run makes at
// least `minCalls` calls); an interruption or a short count at any call
// gives 0 and exactly the clean run's `output`.
void SweepWriter(const std::function<Outcome()>& op, uint16_t result, int32_t detail,
                 const std::string& output, long minCalls = 0) {
  for (IoError e : kFailures) {
    CallCounts n = Sweep(e, op, [&](IoKind, const Outcome& o) {
      EXPECT_EQ(o.result, result);
      EXPECT_EQ(o.detail, detail);
    });
    EXPECT_GE(n[IoKind::kAny], minCalls);
  }
  ASSERT_EQ(op().result, 0);
  Bytes clean = ReadAll(output);
  for (IoError e : kHarmless)
    Sweep(e, op, [&](IoKind, const Outcome& o) {
      EXPECT_EQ(o.result, 0);
      EXPECT_TRUE(ReadAll(output) == clean);
    });
}

TEST(IoFaults, Report) {
  TempDir dir;
  std::string path = dir.Path("report.txt");
  Bytes stat = SmallStat();
  auto op = [&] {
    Outcome o{};
    o.result = StatToReport(stat.data(), "DATA.DAT", path.c_str(), &o.detail);
    return o;
  };
  SweepWriter(op, KDX_FILE_FAILED, KDX_D_TEXT_FILE, path, 3);  // create, a write, close
}

// A description that names an ACS file, which the reader opens by its
// uppercased name in the current directory.
const char kDescription[] =
    "/* io fault fixture */\r\n"
    "record=100 variable=no key=2 page=1024\r\n"
    "\r\n"
    "position=1 length=8 duplicates=no modifiable=no type=string segment=no\r\n"
    "position=9 length=20 duplicates=yes modifiable=yes type=string alternate=yes segment=no\r\n"
    "  name=kdxiofau.acs\r\n";
const char kAcsFile[] = "KDXIOFAU.ACS";

struct DescFixture {
  TempDir dir;
  std::string desc = dir.Path("fixture.desc");
  Bytes acs;
  DescFixture() {
    WriteAll(desc, std::string(kDescription));
    acs.assign(KDX_ACS_SIZE, 0);
    acs[0] = 0xAC;
    for (int i = 0; i < 8; ++i) acs[1 + i] = static_cast<uint8_t>("KDXIOFAU"[i]);
    for (int i = 0; i < 256; ++i) acs[9 + i] = static_cast<uint8_t>(255 - i);
    WriteAll(kAcsFile, acs);
  }
  ~DescFixture() { std::remove(kAcsFile); }
};

struct ReadDesc {
  Bytes stat = Bytes(KDX_STAT_BUFFER_SIZE, 0);
  std::vector<char> comment = std::vector<char>(5120, 0);
  Bytes sources = Bytes(4096, 0);
  int16_t errorSegment = 0;
  Outcome Run(const std::string& path) {
    Outcome o{};
    o.result = DescToStat(stat.data(), comment.data(), sources.data(), path.c_str(), 1,
                          &errorSegment, &o.detail);
    return o;
  }
};

TEST(IoFaults, DescriptionReader) {
  DescFixture f;
  ReadDesc clean;
  ASSERT_EQ(clean.Run(f.desc).result, 0);
  for (IoError e : kFailures) {
    Sweep(e, [&] { return ReadDesc().Run(f.desc); }, [&](IoKind, const Outcome& o) {
      // The description file's own calls give 4030, the ACS file's 4050.
      EXPECT_EQ(o.result, KDX_FILE_FAILED);
      EXPECT_TRUE(o.detail == KDX_D_TEXT_FILE || o.detail == KDX_D_ACS_FILE) << o.detail;
    });
    EXPECT_TRUE(ReadAll(f.desc) == Bytes(kDescription, kDescription + sizeof kDescription - 1));
  }
  // The ACS file is the second file opened and the first closed.
  for (IoKind kind : {IoKind::kOpen, IoKind::kClose}) {
    IoFailAt(kind, kind == IoKind::kOpen ? 2 : 1, IoError::kIo);
    Outcome o = ReadDesc().Run(f.desc);
    IoFaultsOff();
    EXPECT_EQ(o.result, KDX_FILE_FAILED);
    EXPECT_EQ(o.detail, KDX_D_ACS_FILE);
  }
  for (IoError e : kHarmless)
    Sweep(e, [&] { return ReadDesc().Run(f.desc); }, [&](IoKind, const Outcome& o) {
      EXPECT_EQ(o.result, 0);
    });
  // What the harmless faults read is what the clean run read.
  IoFailAt(IoKind::kRead, 1, IoError::kShort);
  ReadDesc shortRead;
  EXPECT_EQ(shortRead.Run(f.desc).result, 0);
  IoFaultsOff();
  EXPECT_TRUE(shortRead.stat == clean.stat);
}

TEST(IoFaults, DescriptionWriter) {
  DescFixture f;
  ReadDesc read;
  ASSERT_EQ(read.Run(f.desc).result, 0);
  std::string out = f.dir.Path("out.desc");
  auto op = [&] {
    Outcome o{};
    o.result = StatToDesc(0, read.stat.data(), read.comment.data(), read.sources.data(),
                          out.c_str(), 1, &o.detail);
    return o;
  };
  SweepWriter(op, KDX_FAILED, KDX_D_TEXT_FILE, out);
}

// Save and load over the scriptable engine, so that only the sequential
// file's calls are counted: three records, one of them longer than the
// transfer buffer.
std::vector<Bytes> SaveRecords() { return {Rec(10, 1), Rec(60000, 2), Rec(5, 3)}; }

TEST(IoFaults, Save) {
  TempDir dir;
  std::string seq = dir.Path("out.seq");
  auto op = [&] {
    FakeEngine e;
    e.AddFile("data.dat").records = SaveRecords();
    Outcome o{};
    o.result = Save("data.dat", seq.c_str(), nullptr, 0xFFFF, nullptr, nullptr, 1, &o.detail,
                    nullptr, 0);
    EXPECT_EQ(e.OpenCount(), 0u);
    return o;
  };
  SweepWriter(op, KDX_FAILED, KDX_D_SEQ_FILE, seq);
}

TEST(IoFaults, Load) {
  TempDir dir;
  std::string seq = dir.Path("in.seq");
  {
    FakeEngine e;
    e.AddFile("data.dat").records = SaveRecords();
    int32_t st = 0;
    ASSERT_EQ(Save("data.dat", seq.c_str(), nullptr, 0xFFFF, nullptr, nullptr, 1, &st, nullptr, 0),
              0);
  }
  Bytes input = ReadAll(seq);
  std::vector<Bytes> loaded;
  auto op = [&] {
    FakeEngine e;
    FakeFile& f = e.AddFile("data.dat");
    Outcome o{};
    o.result = Load(seq.c_str(), "data.dat", nullptr, 1, &o.detail, nullptr, 0);
    EXPECT_EQ(e.OpenCount(), 0u);
    loaded = f.records;
    return o;
  };
  const std::vector<Bytes> want = SaveRecords();
  for (IoError e : kFailures)
    Sweep(e, op, [&](IoKind kind, const Outcome& o) {
      EXPECT_TRUE(ReadAll(seq) == input);
      if (kind == IoKind::kSize) {  // the size is only a bound for long records
        EXPECT_EQ(o.result, 0);
        return;
      }
      EXPECT_EQ(o.result, KDX_FAILED);
      EXPECT_EQ(o.detail, KDX_D_SEQ_FILE);
      // The records before the failure stay whole; a long record whose
      // rest could not be read stays with the bytes appended so far.
      ASSERT_LE(loaded.size(), want.size());
      for (size_t i = 0; i < loaded.size(); ++i) {
        bool last = i + 1 == loaded.size();
        ASSERT_LE(loaded[i].size(), want[i].size());
        EXPECT_TRUE(std::equal(loaded[i].begin(), loaded[i].end(), want[i].begin()));
        if (!last) {
          EXPECT_EQ(loaded[i].size(), want[i].size());
        }
      }
    });
  for (IoError e : kHarmless)
    Sweep(e, op, [&](IoKind, const Outcome& o) {
      EXPECT_EQ(o.result, 0);
      EXPECT_TRUE(loaded == SaveRecords());
    });
}

#ifndef _WIN32
// Real limits of the system rather than injected ones: a file size limit
// (with SIGXFSZ ignored, as a host that wants the error does) and a full
// device end a save or a report with their file failure, never a signal.
TEST(RealLimits, FileSizeLimitAndFullDevice) {
  TempDir dir;
  std::string seq = dir.Path("out.seq");
  auto save = [&](const std::string& to) {
    FakeEngine e;
    e.AddFile("data.dat").records = {Rec(60000, 1), Rec(60000, 2), Rec(10, 3)};
    Outcome o{};
    o.result = Save("data.dat", to.c_str(), nullptr, 0xFFFF, nullptr, nullptr, 1, &o.detail,
                    nullptr, 0);
    EXPECT_EQ(e.OpenCount(), 0u);
    return o;
  };
  {
    FileSizeLimit limit(100000);
    Outcome o = save(seq);
    EXPECT_EQ(o.result, KDX_FAILED);
    EXPECT_EQ(o.detail, KDX_D_SEQ_FILE);
    EXPECT_LE(ReadAll(seq).size(), 100000u);
  }
  EXPECT_EQ(save(seq).result, 0);  // without the limit

  Outcome full = save("/dev/full");
  EXPECT_EQ(full.result, KDX_FAILED);
  EXPECT_EQ(full.detail, KDX_D_SEQ_FILE);
  Bytes stat = SmallStat();
  int32_t detail = 0;
  EXPECT_EQ(StatToReport(stat.data(), "DATA.DAT", "/dev/full", &detail), KDX_FILE_FAILED);
  EXPECT_EQ(detail, KDX_D_TEXT_FILE);
  EXPECT_FALSE(TrackerSnapshot().hasTable);
}
#endif

}  // namespace
}  // namespace kdx
