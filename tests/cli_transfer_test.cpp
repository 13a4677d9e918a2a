// kdxutil save and load: their usage errors, owner-name errors that never
// show the name, failures reported with their codes, and the prefix walk
// behind the load's byte display, and the data file held open through a
// save.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/seq_scan.h"
#include "cli_support.h"
#include "engine_test_support.h"
#include "recmgr/recmgr.h"
#include "test_support.h"

namespace kdxutil {
namespace {

// Runs save and load through RunCommand and compares exit codes, messages and the files they
// leave. RunWith is the common path, with RunSaveWith as its shorthand for save. One test puts
// WatchingEngine between the command and the record manager; it notes events in globals and passes
// each call on, so g_heldSeq must be set and g_heldEvents cleared before the command runs. The
// last test uses SeqScan directly, without a command.
struct Outcome {
  int exit;
  std::string err;
};

// Quiet mode is set so that a summary does not mix with the error text under test. The argument
// strings live in this function's parameter for as long as argv points to them.
Outcome RunWith(const char* command, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  Options options;
  options.quiet = true;
  ::testing::internal::CaptureStderr();
  int rc = RunCommand(command, static_cast<int>(argv.size()), argv.data(), options);
  return {rc, ::testing::internal::GetCapturedStderr()};
}

Outcome RunSaveWith(std::vector<std::string> args) { return RunWith("save", std::move(args)); }

// Each case must end as a usage error whose message contains the given text; the test makes none
// of the named files. The pair d.dat and ./d.dat shows that two spellings of one path count as the
// same file, and --key given twice is refused even though 1 and 2 are both numbers.
TEST(CliSave, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "DATAFILE and SEQFILE are required"},
      {{"d.dat"}, "DATAFILE and SEQFILE are required"},
      {{"d.dat", "s.seq", "x"}, "too many file names"},
      {{"d.dat", "s.seq", "--key"}, "--key needs a value"},
      {{"d.dat", "s.seq", "--key", "119"}, "--key takes one key number"},
      {{"d.dat", "s.seq", "--key", "-1"}, "--key takes one key number"},
      {{"d.dat", "s.seq", "--key", "1x"}, "--key takes one key number"},
      {{"d.dat", "s.seq", "--key", "1", "--index", "i.idx"}, "exclude each other"},
      {{"d.dat", "s.seq", "--index-owner-env", "V"}, "needs --index"},
      {{"d.dat", "s.seq", "--owner-file"}, "needs a value"},
      {{"d.dat", "s.seq", "--bogus=x"}, "unknown option --bogus=..."},
      {{"d.dat", "s.seq", "--key=1", "--key", "2"}, "--key takes one key number"},
      {{"d.dat", "s.seq", "--owner-env", "A", "--owner-file", "B"}, "give one of --owner-prompt"},
      {{"d.dat", "d.dat"}, "are the same file"},
      {{"d.dat", "s.seq", "--index", "s.seq"}, "are the same file"},
      {{"d.dat", "s.seq", "--index", "./d.dat"}, "are the same file"},
  };
  for (const Case& c : cases) {
    Outcome o = RunSaveWith(c.args);
    EXPECT_EQ(o.exit, kExitUsage) << c.says;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

TEST(CliSave, OwnerNameTooLongIsRefusedWithoutShowingIt) {
  // Nine characters, one more than an owner name may have.
  SetEnv("KDX_TEST_SAVE_OWNER", "sesame123");
  Outcome o = RunSaveWith({"d.dat", "s.seq", "--owner-env", "KDX_TEST_SAVE_OWNER"});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find("longer than 8 characters"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("sesame123"), std::string::npos);
}

TEST(CliSave, FailedSaveShowsItsCodesButNotTheOwnerName) {
  kdx::TempDir dir;
  // Six characters fit the limit, so the run gets past the length check and fails on the missing
  // data file.
  SetEnv("KDX_TEST_SAVE_OWNER", "sesame");
  std::string seq = dir.Path("out.seq");
  Outcome o = RunSaveWith({dir.Path("missing.dat"), seq, "--owner-env", "KDX_TEST_SAVE_OWNER"});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find("no such data file"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("sesame"), std::string::npos);
  EXPECT_FALSE(kdx::FileExists(seq));  // nothing is created when the data file cannot be opened
}

// The save's statistics open stays open until the save is done, so the
// save's own open shares the loaded file instead of reading it again: when
// that open is closed, the sequential file is already complete (in the
// file beside it that becomes it).
std::string g_heldSeq;
// Returns the bytes of the first file in the same directory whose name starts with the target's
// name and ".kdxutil-", or nothing if there is none. The rfind from position 0 is a prefix test.
// The path needs a directory part, because an empty parent path cannot be iterated.
std::vector<uint8_t> StagedBeside(const std::string& path) {
  std::filesystem::path p(path);
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path()))
    if (e.path().filename().string().rfind(p.filename().string() + ".kdxutil-", 0) == 0)
      return kdx::ReadAll(e.path().string());
  return {};
}
std::vector<std::string> g_heldEvents;
uint16_t RM_API WatchingEngine(uint16_t op, void* block, void* data, uint32_t* length, void* key,
                               uint8_t keyLength, uint8_t keyNumber) {
  if (op == RM_OP_CLOSE) {
    std::vector<uint8_t> seq;
    seq = StagedBeside(g_heldSeq);
    // The end mark, byte 26, is the last byte of a complete sequential file, so finding it in the
    // staged file proves that the records were written before this close. The empty test must come
    // first, as back() needs an element.
    g_heldEvents.push_back(!seq.empty() && seq.back() == 26 ? "close after the save"
                                                            : "close before the save ended");
  } else {
    g_heldEvents.push_back("op " + std::to_string(op));
  }
  // The call is passed on after the check, so the staged file is seen as it stood before the close
  // took effect.
  return RmCall(op, block, data, length, key, keyLength, keyNumber);
}

TEST(CliSave, DataFileStaysOpenThroughTheSave) {
  kdx::TempDir dir;
  std::string dat = dir.Path("held.dat");
  ASSERT_EQ(kdx::RmCreate(dat, kdx::MakeLayout(8, 512, 0, {{1, 4}})), 0);
  {
    // This scope ends before the watcher is installed, which keeps the calls that fill the file
    // out of the events.
    kdx::RmFile f;
    ASSERT_EQ(f.Open(dat), 0);
    for (const char* r : {"bbbb0001", "aaaa0002", "cccc0003"}) ASSERT_EQ(f.Insert(r), 0);
  }
  g_heldSeq = dir.Path("held.seq");
  g_heldEvents.clear();
  kdx::SetRecordManagerEntry(WatchingEngine);
  Outcome o = RunSaveWith({dat, g_heldSeq});
  // Taken out before the expectations, so reading the results does not depend on the watcher.
  kdx::SetRecordManagerEntry(nullptr);
  EXPECT_EQ(o.exit, kExitOk) << o.err;
  // The exact list allows one open, one statistics call and one close through this entry; a second
  // open here would fail the test.
  EXPECT_EQ(g_heldEvents, (std::vector<std::string>{"op 0", "op 15", "close after the save"}));
  // The records come out in the order they were inserted, not sorted by their text: bbbb precedes
  // aaaa.
  std::string want = "8,bbbb0001\r\n8,aaaa0002\r\n8,cccc0003\r\n\x1a";
  EXPECT_EQ(kdx::ReadAll(g_heldSeq), std::vector<uint8_t>(want.begin(), want.end()));
}

TEST(CliLoad, UsageAndFailures) {
  EXPECT_EQ(RunWith("load", {}).exit, kExitUsage);
  EXPECT_EQ(RunWith("load", {"a.seq", "d.dat", "e"}).exit, kExitUsage);
  EXPECT_EQ(RunWith("load", {"a.seq", "d.dat", "--key", "1"}).exit, kExitUsage);
  kdx::TempDir dir;
  SetEnv("KDX_TEST_LOAD_OWNER", "opensesame");
  Outcome o =
      RunWith("load", {dir.Path("a.seq"), dir.Path("d.dat"), "--owner-env", "KDX_TEST_LOAD_OWNER"});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_EQ(o.err.find("opensesame"), std::string::npos);
  // Neither file exists, and the message names the sequential one, so load reports that file
  // first.
  o = RunWith("load", {dir.Path("a.seq"), dir.Path("d.dat")});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_EQ(o.err.find("kdxutil load: " + dir.Path("a.seq") + ": cannot open the sequential file: "),
            0u)
      << o.err;
  // A lone end mark is a sequential file with no records. It opens, and the failure moves on to
  // the missing data file.
  kdx::WriteAll(dir.Path("a.seq"), std::string("\x1a"));
  o = RunWith("load", {dir.Path("a.seq"), dir.Path("d.dat")});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_EQ(o.err, "kdxutil load: " + dir.Path("d.dat") +
                       ": cannot open: no such data file (status 12); kdxutil create or kdxutil "
                       "clone makes one\n");
}

TEST(CliLoad, PrefixWalkFollowsTheRecordCount) {
  kdx::TempDir dir;
  std::string path = dir.Path("w.seq");
  // The first record takes 7 bytes, the second 10 + 1 + 2 + 2 = 15 and the third 5, so they end at
  // offsets 7, 22 and 27. The end mark at offset 27 makes the size 28. Leading zeros and a space
  // in place of the comma are both accepted in a prefix.
  kdx::WriteAll(path, std::string("3,abc\r\n0000000002,de\r\n1 f\r\n") + "\x1a");
  SeqScan scan;
  ASSERT_TRUE(scan.Open(path.c_str()));
  EXPECT_EQ(scan.size(), 28u);
  EXPECT_EQ(scan.OffsetAfter(0), 0u);
  EXPECT_EQ(scan.OffsetAfter(1), 7u);
  EXPECT_EQ(scan.OffsetAfter(3), 27u);
  EXPECT_EQ(scan.OffsetAfter(9), 27u);  // stops at the end mark
  EXPECT_EQ(scan.OffsetAfter(1), 27u);  // never moves back
  // The length of a record found again from the start, as a failed load
  // asks it for the record it stopped at.
  uint64_t length = 0;
  EXPECT_TRUE(scan.LengthOf(2, &length));
  EXPECT_EQ(length, 2u);
  EXPECT_TRUE(scan.LengthOf(3, &length));
  EXPECT_EQ(length, 1u);
  // Records are numbered from 1, so 0 is refused just as 4 is, one past the last.
  EXPECT_FALSE(scan.LengthOf(4, &length));
  EXPECT_FALSE(scan.LengthOf(0, &length));

  kdx::WriteAll(path, std::string("3,abc\r\n900,short"));
  SeqScan cut;
  ASSERT_TRUE(cut.Open(path.c_str()));
  // The second record announces 900 bytes but 5 follow its comma. The walk stays at its start,
  // offset 7, instead of stepping past the end of the file.
  EXPECT_EQ(cut.OffsetAfter(5), 7u);
}

}  // namespace
}  // namespace kdxutil
