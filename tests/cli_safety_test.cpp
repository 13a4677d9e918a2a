// kdxutil never loses data without a word: create refuses an existing
// file unless --force, no command writes over one of its own inputs, a
// save replaces its sequential file only when it succeeded and keeps a
// failed one's records as SEQFILE.partial, and owner names are never shown
// (and no core dump is made while one is held).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/owner_options.h"
#include "cli/progress_display.h"
#include "cli_support.h"
#include "engine_test_support.h"
#include "records.h"
#include "recmgr/recmgr.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace kdxutil {
namespace {

namespace fs = std::filesystem;

// A directory with a loaded two-key data file "a.dat", its description
// "a.desc" and its sequential file "a.seq".
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    kdx::WriteAll(dir_.Path("a.desc"),
                  "record=12 variable=n key=2 page=1024\n"
                  "position=1 length=8 duplicates=n modifiable=n type=string segment=n\n"
                  "position=9 length=4 duplicates=y modifiable=y type=string segment=n\n");
    std::vector<kdx::Bytes> records;
    for (unsigned i = 0; i < 40; ++i)
      records.push_back(kdx::Rec(12, i, std::to_string(10000000 + i) + (i % 2 ? "aaaa" : "bbbb")));
    kdx::WriteAll(dir_.Path("a.seq"), kdx::SeqText(records));
    ASSERT_EQ(RunCaptured("create", {A("desc"), A("dat")}).exit, kExitOk);
    ASSERT_EQ(RunCaptured("load", {A("seq"), A("dat")}).exit, kExitOk);
  }
  std::string A(const char* ext) const { return dir_.Path(std::string("a.") + ext); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path(".")))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  kdx::TempDir dir_;
};

TEST_F(Files, CreateRefusesAnExistingFileUnlessForced) {
  std::vector<uint8_t> before = kdx::ReadAll(A("dat"));
  CliRun r = RunCaptured("create", {A("desc"), A("dat")});
  EXPECT_EQ(r.exit, kExitFailure);
  EXPECT_EQ(r.err, "kdxutil create: " + A("dat") +
                       ": the file exists: give --force to replace it (its records are then "
                       "lost) (status 59)\n");
  EXPECT_TRUE(kdx::ReadAll(A("dat")) == before);

  r = RunCaptured("create", {"--force", A("desc"), A("dat")});
  ASSERT_EQ(r.exit, kExitOk) << r.err;
  ASSERT_EQ(RunCaptured("stat", {A("dat"), "-o", dir_.Path("r.txt")}).exit, kExitOk);
  EXPECT_NE(FileText(dir_.Path("r.txt")).find("Total Number of Records = 0\r\n"), std::string::npos);
}

// Each of these would write over one of its own inputs: refused as a usage
// error before anything is opened, and every file stays as it was.
TEST_F(Files, NoCommandWritesOverItsOwnInput) {
  std::string dotted = dir_.Path("./a.dat");
  struct Case {
    const char* command;
    std::vector<std::string> args;
  } cases[] = {
      {"save", {A("dat"), A("dat")}},
      {"save", {A("dat"), dotted}},
      {"save", {A("dat"), A("seq"), "--index", A("seq")}},
      {"save", {A("dat"), dir_.Path("s.seq"), "--index", A("dat")}},
      {"stat", {A("dat"), "-o", A("dat")}},
      {"stat", {A("dat"), "--output=" + dotted}},
      {"schema", {A("dat"), "-o", dotted}},
      {"load", {A("seq"), A("seq")}},
      {"load", {A("dat"), dotted}},
      {"copy", {A("dat"), dotted}},
      {"clone", {A("dat"), dotted, "--force"}},
      {"create", {A("desc"), A("desc")}},
      {"create", {A("desc"), dir_.Path("./a.desc"), "--force"}},
      {"describe", {A("desc"), "-o", A("desc")}},
  };
  std::vector<uint8_t> dat = kdx::ReadAll(A("dat")), seq = kdx::ReadAll(A("seq")),
                       desc = kdx::ReadAll(A("desc"));
  std::vector<std::string> entries = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args[1]);
    CliRun r = RunCaptured(c.command, c.args);
    EXPECT_EQ(r.exit, kExitUsage);
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_TRUE(kdx::ReadAll(A("dat")) == dat);
    EXPECT_TRUE(kdx::ReadAll(A("seq")) == seq);
    EXPECT_TRUE(kdx::ReadAll(A("desc")) == desc);
    EXPECT_EQ(Entries(), entries);
  }
  // describe --normalize reads the description whole first: it may
  // rewrite it in place.
  EXPECT_EQ(RunCaptured("describe", {A("desc"), "--normalize", "-o", A("desc")}).exit, kExitOk);
}

TEST_F(Files, SaveReplacesTheSequentialFileOnlyWhenItSucceeded) {
  std::string seq = dir_.Path("out.seq");
  kdx::WriteAll(seq, std::string("an older save"));
  std::vector<std::string> entries = Entries();

  // A key the file does not have: nothing is written, the old file stays.
  CliRun r = RunCaptured("save", {A("dat"), seq, "--key", "2"});
  EXPECT_EQ(r.exit, kExitFailure);
  EXPECT_EQ(r.err, "kdxutil save: " + A("dat") +
                       ": the file has no key of that number (keys count from 0) (4002/40); " +
                       seq + " was not changed\n");
  EXPECT_EQ(FileText(seq), "an older save");
  EXPECT_EQ(Entries(), entries);

  // A Ctrl-C while the data file opens: nothing is written.
  InstallInterruptHandler();
  std::raise(SIGINT);
  r = RunCaptured("save", {A("dat"), seq, "--key", "1"});
  ClearInterrupt();
  EXPECT_EQ(r.exit, kExitCancelled);
  EXPECT_EQ(r.err, "kdxutil save: " + A("dat") +
                       ": cancelled while the data file was opened; nothing was done\n");
  EXPECT_EQ(Entries(), entries);

  // An external index whose 17th entry leads nowhere: the 16 records
  // before it are kept under a name that says so.
  std::string idx = dir_.Path("a.idx");
  ASSERT_EQ(kdx::RmCreate(idx, kdx::MakeLayout(12, 1024, 0, {kdx::SegDef{5, 8}})), 0);
  {
    kdx::RmFile data, index;
    ASSERT_EQ(data.Open(A("dat")), 0);
    ASSERT_EQ(index.Open(idx), 0);
    std::vector<uint8_t> rec;
    uint16_t st = data.Read(RM_OP_STEP_FIRST, 0, &rec);
    for (unsigned i = 0; i < 17 && st == 0; ++i) {
      std::vector<uint8_t> entry(12, 0);
      kdx::PutU32(entry.data(), 0, i < 16 ? data.Position() : 0xFFFFFFF0u);
      std::string key = "k" + std::to_string(1000000 + i);
      std::copy(key.begin(), key.end(), entry.begin() + 4);
      ASSERT_EQ(index.Insert(entry), 0);
      st = data.Read(RM_OP_STEP_NEXT, 0, &rec);
    }
  }
  entries = Entries();
  r = RunCaptured("save", {A("dat"), seq, "--index", idx});
  EXPECT_EQ(r.exit, kExitFailure);
  EXPECT_EQ(r.err, "kdxutil save: " + A("dat") + ": no record is at that position (4002/43); " +
                       "16 records were written to " + seq + ".partial\n");
  EXPECT_EQ(FileText(seq), "an older save");
  std::string partial = FileText(seq + ".partial");
  EXPECT_EQ(partial.substr(0, 3), "12,");
  EXPECT_EQ(partial.back(), '\x1a');

  // A save that succeeds replaces it.
  r = RunCaptured("save", {"--key=0", A("dat"), seq});
  ASSERT_EQ(r.exit, kExitOk) << r.err;
  EXPECT_EQ(FileText(seq), FileText(A("seq")));
  entries.push_back("out.seq.partial");
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(Entries(), entries);  // no file of the save's own is left behind
}

// A report cancelled with Ctrl-C leaves neither the report nor a file of
// its own; an existing report stays.
TEST_F(Files, CancelledReportLeavesTheOldOne) {
  std::string report = dir_.Path("r.txt");
  kdx::WriteAll(report, std::string("an older report"));
  std::vector<std::string> entries = Entries();
  InstallInterruptHandler();
  std::raise(SIGINT);
  CliRun r = RunCaptured("stat", {A("dat"), "-o", report});
  ClearInterrupt();
  EXPECT_EQ(r.exit, kExitCancelled);
  EXPECT_EQ(r.err, "kdxutil stat: " + report + ": cancelled; nothing was written\n");
  EXPECT_EQ(FileText(report), "an older report");
  EXPECT_EQ(Entries(), entries);
}

// Owner options never show their values, nor the file or variable they
// name (which may be the secret, given by mistake).
TEST_F(Files, OwnerNamesAndWhereTheyComeFromAreNeverShown) {
  struct Case {
    const char* command;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"load", {A("seq"), A("dat"), "--owner-env=hunter2"}, "variable given with --owner-env is not set"},
      {"save", {A("dat"), "s.seq", "--index", "i.idx", "--index-owner-file=hunter2"},
       "cannot read the file given with --index-owner-file"},
      {"stat", {A("dat"), "--owner-file", "hunter2"}, "cannot read the file given with --owner-file"},
      {"copy", {A("dat"), "b.dat", "--target-owner-env", "hunter2"}, "--target-owner-env is not set"},
      {"create", {A("desc"), "b.dat", "--owner=hunter2"}, "unknown option --owner=..."},
      {"clone", {A("dat"), "b.dat", "--owner-env", "hunter2", "--owner-file", "hunter2"},
       "give one of --owner-prompt, --owner-file and --owner-env"},
      {"schema", {A("dat"), "--owner-prompt=hunter2"}, "--owner-prompt takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    CliRun r = RunCaptured(c.command, c.args);
    EXPECT_NE(r.exit, kExitOk);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  }
}

// While an owner name is held the process makes no core dump; the limit
// comes back once the name is wiped.
bool g_dumpsOffAtOpen = false;
uint16_t RM_API WatchingOpen(uint16_t op, void* block, void* data, uint32_t* length, void* key,
                             uint8_t keyLength, uint8_t keyNumber) {
  if (op == RM_OP_OPEN) {
    g_dumpsOffAtOpen = CoreDumpsDisabled();
#if !defined(_WIN32)
    struct rlimit now;
    g_dumpsOffAtOpen = g_dumpsOffAtOpen && getrlimit(RLIMIT_CORE, &now) == 0 && now.rlim_cur == 0;
#endif
  }
  return RmCall(op, block, data, length, key, keyLength, keyNumber);
}

TEST_F(Files, NoCoreDumpWhileAnOwnerNameIsHeld) {
  SetEnv("KDX_TEST_HELD_OWNER", "sesame");
  kdx::SetRecordManagerEntry(WatchingOpen);
  CliRun r = RunCaptured("stat", {A("dat"), "--owner-env", "KDX_TEST_HELD_OWNER"});
  kdx::SetRecordManagerEntry(nullptr);
  EXPECT_TRUE(g_dumpsOffAtOpen);
  EXPECT_FALSE(CoreDumpsDisabled());
  EXPECT_EQ(r.err.find("sesame"), std::string::npos);
}

}  // namespace
}  // namespace kdxutil
