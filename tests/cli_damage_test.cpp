// kdxutil on damaged data files: a long record with a damaged chunk is
// passed on by no save, copy or clone (the sequential file and the target
// hold whole records only, as many as the message says), and a file read
// from its older meta page says why it takes no writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_support.h"
#include "frame/io_fault.h"
#include "recmgr/recmgr.h"
#include "engine_test_support.h"
#include "records.h"
#include "test_support.h"

namespace kdxutil {
namespace {

using kdx::Bytes;

// Bytes that occur once in a record: each 4-byte group holds its own offset.
Bytes Numbered(const std::string& head, size_t n, uint32_t salt) {
  Bytes r(n, 0);
  for (size_t i = 0; i + 4 <= n; i += 4) kdx::PutU32(&r[i], 0, static_cast<uint32_t>(i) ^ salt);
  std::copy(head.begin(), head.end(), r.begin());
  return r;
}

uint32_t RecordCount(const std::string& path) {
  kdx::RmFile f;
  if (f.Open(path) != 0) return 0;
  return kdx::GetU32(f.Stat().data(), KDX_FS_RECORD_COUNT);
}

// Three records, the second 200,028 bytes long in four chunks, the third
// of which has a flipped byte. Before, a save wrote the first 170,952 bytes
// of the second record into SEQFILE.partial as if whole (its length field,
// CR LF and the end mark after them), and a copy or a clone inserted them
// into the target ("1 record was inserted" while the target held 2).
TEST(CliDamage, DamagedLongRecordIsPassedOnByNoSaveCopyOrClone) {
  kdx::TempDir dir;
  std::string dat = dir.Path("d.dat");
  std::vector<uint8_t> layout = kdx::MakeLayout(8, 512, KDX_FF_VARIABLE, {{1, 8}});
  ASSERT_EQ(kdx::RmCreate(dat, layout), 0);
  std::vector<Bytes> records = {Numbered("short001", 20, 1), Numbered("long0002", 200028, 2),
                                Numbered("short003", 30, 3)};
  {
    kdx::RmFile f;
    ASSERT_EQ(f.Open(dat), 0);
    for (const Bytes& r : records) ASSERT_EQ(f.Insert(r), 0);
  }
  Bytes file = kdx::ReadAll(dat);
  auto at = std::search(file.begin(), file.end(), &records[1][170000], &records[1][170016]);
  ASSERT_NE(at, file.end());
  *at ^= 0x20;
  kdx::WriteAll(dat, file);

  // The save stops at the damaged record, with the one before it whole.
  std::string seq = dir.Path("d.seq");
  CliRun save = RunCaptured("save", {dat, seq});
  EXPECT_EQ(save.exit, 1) << save.err;
  EXPECT_NE(save.err.find("damaged (4002/14); 1 record was written to"), std::string::npos)
      << save.err;
  EXPECT_EQ(FileText(seq + ".partial"), kdx::SeqText({records[0]}));

  // Copy and clone insert the record before it, and say so.
  std::string target = dir.Path("t.dat");
  ASSERT_EQ(kdx::RmCreate(target, layout), 0);
  CliRun copy = RunCaptured("copy", {dat, target});
  EXPECT_EQ(copy.exit, 1);
  EXPECT_NE(copy.err.find("1 record was inserted"), std::string::npos) << copy.err;
  EXPECT_EQ(RecordCount(target), 1u);
  std::string clone = dir.Path("c.dat");
  CliRun cloned = RunCaptured("clone", {dat, clone, "--keep-partial"});
  EXPECT_EQ(cloned.exit, 1);
  EXPECT_NE(cloned.err.find("1 record was inserted"), std::string::npos) << cloned.err;
  EXPECT_EQ(RecordCount(clone), 1u);
  EXPECT_EQ(kdx::ReadAll(dat), file);
}

// A long record whose appends into the target failed stays there with the
// bytes it got. Each write of the copy failed in turn (every operation of
// the target committing alone): the message counts the records the target
// holds whole, and says when a cut one follows them.
TEST(CliDamage, CopyCountsWhatTheTargetHoldsWhenItsAppendsFail) {
  kdx::SetRecordManagerEntry(&RmCall);  // the engine in this program, which the seam reaches
  kdx::TempDir dir;
  std::string dat = dir.Path("s.dat"), target = dir.Path("t.dat");
  std::vector<uint8_t> layout = kdx::MakeLayout(8, 512, KDX_FF_VARIABLE, {{1, 8}});
  ASSERT_EQ(kdx::RmCreate(dat, layout), 0);
  {
    kdx::RmFile f;
    ASSERT_EQ(f.Open(dat), 0);
    ASSERT_EQ(f.Insert(Numbered("short001", 20, 1)), 0);
    ASSERT_EQ(f.Insert(Numbered("long0002", 200028, 2)), 0);
  }
  SetEnv("RMAPI32_BATCH_OPS", "1");
  auto copy = [&](long failAt) {
    EXPECT_EQ(kdx::RmCreate(target, layout), 0);
    kdx::IoFailAt(kdx::IoKind::kWrite, failAt, failAt ? kdx::IoError::kIo : kdx::IoError::kNone);
    CliRun run = RunCaptured("copy", {dat, target});
    kdx::IoFaultsOff();
    return run;
  };
  CliRun clean = copy(0);
  long writes = kdx::IoCallCount(kdx::IoKind::kWrite);
  ASSERT_EQ(clean.exit, 0) << clean.err;
  ASSERT_GE(writes, 3);
  bool cutSeen = false;
  for (long k = 1; k <= writes; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    CliRun run = copy(k);
    uint32_t held = RecordCount(target);
    if (run.exit == 0) {
      EXPECT_EQ(held, 2u);
      continue;
    }
    bool cut = run.err.find("and a long record after them is in it cut short") != std::string::npos;
    cutSeen = cutSeen || cut;
    std::string counted = held - (cut ? 1 : 0) == 1 ? "1 record was inserted"
                                                   : std::to_string(held - (cut ? 1 : 0)) +
                                                         " records were inserted";
    EXPECT_NE(run.err.find(counted), std::string::npos) << run.err << " (the target holds " << held << ")";
  }
  EXPECT_TRUE(cutSeen);
  SetEnv("RMAPI32_BATCH_OPS", "");
  kdx::SetRecordManagerEntry(nullptr);
}

// 3,000 records loaded in batches of 100, the older meta page's transaction
// id raised past the newer's by one flipped bit. Before, LMDB took that
// page: save exited 0 with the 2,900 records of the commit before the last,
// stat said 2,900, and loads went on from there. Now the newer page is
// read, and a write is refused with the reason.
TEST(CliDamage, FileReadFromItsOlderMetaPageSavesWholeAndSaysWhyItTakesNoWrites) {
  kdx::TempDir dir;
  std::string dat = dir.Path("m.dat");
  ASSERT_EQ(kdx::RmCreate(dat, kdx::MakeLayout(8, 512, 0, {{1, 8}})), 0);
  std::vector<Bytes> records, more;
  for (int i = 0; i < 3000; ++i) records.push_back(kdx::Rec(8, i, std::to_string(10000000 + i)));
  more.push_back(kdx::Rec(8, 0, "20000000"));
  std::string seq = dir.Path("m.seq"), added = dir.Path("more.seq");
  kdx::WriteAll(seq, kdx::SeqText(records));
  kdx::WriteAll(added, kdx::SeqText(more));
  SetEnv("RMAPI32_BATCH_OPS", "100");
  CliRun load = RunCaptured("load", {seq, dat});
  SetEnv("RMAPI32_BATCH_OPS", "");
  ASSERT_EQ(load.exit, 0) << load.err;
  Bytes file = kdx::ReadAll(dat);
  constexpr size_t kPage = 4096, kMetaTxnId = 144;
  size_t older = kdx::GetU64(&file[0], kMetaTxnId) < kdx::GetU64(&file[kPage], kMetaTxnId) ? 0 : kPage;
  file[older + kMetaTxnId + 5] ^= 0x01;  // bit 40
  kdx::WriteAll(dat, file);

  std::string out = dir.Path("out.seq");
  CliRun save = RunCaptured("save", {dat, out});
  EXPECT_EQ(save.exit, 0) << save.err;
  EXPECT_EQ(FileText(out), kdx::SeqText(records));
  CliRun write = RunCaptured("load", {added, dat});
  EXPECT_EQ(write.exit, 1);
  EXPECT_NE(write.err.find("cannot write the data file: it is damaged and takes no writes "
                           "until it is salvaged (4002/14)"),
            std::string::npos)
      << write.err;
  EXPECT_EQ(kdx::ReadAll(dat), file);
}

}  // namespace
}  // namespace kdxutil
