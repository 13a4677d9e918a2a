// kdxutil copy and kdxutil clone on our record manager: usage errors and the
// refusal to copy a file into itself (however it is spelled), copies in
// each order, skipped duplicates, a target that cannot be opened, an
// existing target refused without --force, and a cancelled clone removed
// unless it is to be kept.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "recmgr/recmgr.h"
#include "cli/progress_display.h"
#include "cli_support.h"
#include "engine_test_support.h"
#include "records.h"
#include "test_support.h"

namespace kdxutil {
namespace {

struct Outcome {
  int exit;
  std::string err;
};

Outcome Kdx(const char* command, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  Options options;
  options.quiet = true;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int rc = RunCommand(command, static_cast<int>(argv.size()), argv.data(), options);
  ::testing::internal::GetCapturedStdout();
  return {rc, ::testing::internal::GetCapturedStderr()};
}

// Fixed 12-byte records: key 0 a unique 8-digit number, key 1 four bytes
// with duplicates ("b", "a", "b", "a", ...).
std::vector<uint8_t> TwoKeyLayout() {
  return kdx::MakeLayout(12, 1024, 0, {kdx::SegDef{1, 8}, kdx::SegDef{9, 4, KDX_KF_DUPLICATES}});
}
std::vector<kdx::Bytes> TwoKeyRecords(size_t n) {
  std::vector<kdx::Bytes> r;
  for (size_t i = 0; i < n; ++i) {
    std::string id = std::to_string(90000000 - i * 13);
    r.push_back(kdx::Rec(12, static_cast<unsigned>(i), id + (i % 2 ? "aaaa" : "bbbb")));
  }
  return r;
}

void MakeFile(const kdx::TempDir& dir, const std::string& name, const std::vector<uint8_t>& layout,
              const std::vector<kdx::Bytes>& records) {
  ASSERT_EQ(kdx::RmCreate(dir.Path(name), layout), 0);
  if (records.empty()) return;
  kdx::WriteAll(dir.Path(name + ".seq"), kdx::SeqText(records));
  Outcome o = Kdx("load", {dir.Path(name + ".seq"), dir.Path(name)});
  ASSERT_EQ(o.exit, kExitOk) << o.err;
}

TEST(CliCopy, UsageErrorsAndCopiesIntoItselfAreRefusedBeforeAnythingOpens) {
  kdx::TempDir dir;
  MakeFile(dir, "a.dat", TwoKeyLayout(), TwoKeyRecords(3));
  std::string a = dir.Path("a.dat");
  std::string dotted = dir.Path("./a.dat");
  std::string link = dir.Path("link.dat");
  std::error_code ec;
  std::filesystem::create_symlink("a.dat", link, ec);
  std::vector<uint8_t> before = kdx::ReadAll(a);
  struct Case {
    const char* command;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"copy", {}, "SOURCE and TARGET are required"},
      {"copy", {a, "b", "c"}, "too many file names"},
      {"copy", {a, "b", "--key", "119"}, "--key takes one key number"},
      {"copy", {a, "b", "--key"}, "--key needs a value"},
      {"copy", {a, "b", "--key", "1", "--first-key"}, "give one of"},
      {"copy", {a, "b", "--owner-env"}, "--owner-env needs a value"},
      {"copy", {a, "b", "--wat=secret"}, "unknown option --wat=..."},
      {"copy", {a, a}, "are the same file"},
      {"copy", {a, dotted}, "are the same file"},
      {"clone", {dotted, a}, "are the same file"},
      {"clone", {a, "b", "--page", "1000"}, "--page takes one page size"},
      {"clone", {a, "b", "--page", "8192"}, "--page takes one page size"},
      {"clone", {a}, "SOURCE and TARGET are required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Outcome o = Kdx(c.command, c.args);
    EXPECT_EQ(o.exit, kExitUsage);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("secret"), std::string::npos);
  }
  if (!ec) {  // a link, where the platform makes one
    for (const char* command : {"copy", "clone"}) {
      Outcome o = Kdx(command, {a, link});
      EXPECT_EQ(o.exit, kExitUsage) << command;
      EXPECT_NE(o.err.find("are the same file"), std::string::npos) << o.err;
    }
  }
  EXPECT_TRUE(kdx::ReadAll(a) == before);
}

TEST(CliCopy, CopiesInTheOrderAskedAndSaysWhatHappened) {
  kdx::TempDir dir;
  std::vector<kdx::Bytes> records = TwoKeyRecords(40);
  MakeFile(dir, "src.dat", TwoKeyLayout(), records);
  std::string src = dir.Path("src.dat");

  // By key 1 into an empty file of the same layout: the target's physical
  // order is the source's key 1 order.
  MakeFile(dir, "by1.dat", TwoKeyLayout(), {});
  Outcome o = Kdx("copy", {src, dir.Path("by1.dat"), "--key", "1"});
  ASSERT_EQ(o.exit, kExitOk) << o.err;
  ASSERT_EQ(Kdx("save", {src, dir.Path("src1.seq"), "--key", "1"}).exit, kExitOk);
  ASSERT_EQ(Kdx("save", {dir.Path("by1.dat"), dir.Path("by1.seq")}).exit, kExitOk);
  EXPECT_EQ(FileText(dir.Path("by1.seq")), FileText(dir.Path("src1.seq")));

  // Into a file whose one unique key is the source's duplicated one.
  MakeFile(dir, "uniq.dat", kdx::MakeLayout(12, 1024, 0, {kdx::SegDef{9, 4}}), {});
  o = Kdx("copy", {src, dir.Path("uniq.dat")});
  EXPECT_EQ(o.exit, kExitDuplicates);
  EXPECT_EQ(o.err, "kdxutil copy: " + dir.Path("uniq.dat") +
                       ": 2 records inserted, 38 skipped: a unique key already held their key "
                       "value (4002/5)\n");

  // A target that does not exist is named, and nothing is created.
  o = Kdx("copy", {src, dir.Path("missing.dat")});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_EQ(o.err, "kdxutil copy: " + dir.Path("missing.dat") +
                       ": cannot open: no such data file (status 12); kdxutil create or kdxutil "
                       "clone makes one\n");
  EXPECT_FALSE(kdx::FileExists(dir.Path("missing.dat")));
}

TEST(CliClone, ExistingTargetNeedsForceAndAPageSizeCanBeGiven) {
  kdx::TempDir dir;
  MakeFile(dir, "src.dat", TwoKeyLayout(), TwoKeyRecords(20));
  std::string src = dir.Path("src.dat");
  std::string clone = dir.Path("clone.dat");
  ASSERT_EQ(Kdx("clone", {src, clone}).exit, kExitOk);
  std::vector<uint8_t> first = kdx::ReadAll(clone);

  Outcome o = Kdx("clone", {src, clone});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find(clone + ": the file exists: give --force to replace it"), std::string::npos)
      << o.err;
  EXPECT_TRUE(kdx::ReadAll(clone) == first);

  o = Kdx("clone", {src, clone, "--force", "--page", "4096"});
  ASSERT_EQ(o.exit, kExitOk) << o.err;
  ASSERT_EQ(Kdx("stat", {clone, "-o", dir.Path("clone.txt")}).exit, kExitOk);
  EXPECT_NE(FileText(dir.Path("clone.txt")).find("Page Size = 4096\r\n"), std::string::npos);
  EXPECT_NE(FileText(dir.Path("clone.txt")).find("Total Number of Records = 20\r\n"),
            std::string::npos);
}

// A Ctrl-C pressed while the target is created cancels the copy at its
// first progress call.
uint16_t RM_API InterruptedCreate(uint16_t op, void* block, void* data, uint32_t* length, void* key,
                                  uint8_t keyLength, uint8_t keyNumber) {
  if (op == RM_OP_CREATE) std::raise(SIGINT);
  return RmCall(op, block, data, length, key, keyLength, keyNumber);
}

TEST(CliClone, CancelledCloneIsRemovedUnlessKept) {
  kdx::TempDir dir;
  MakeFile(dir, "src.dat", TwoKeyLayout(), TwoKeyRecords(100));
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    std::string clone = dir.Path(keep ? "kept.dat" : "gone.dat");
    std::vector<std::string> args = {dir.Path("src.dat"), clone};
    if (keep) args.push_back("--keep-partial");
    kdx::SetRecordManagerEntry(InterruptedCreate);
    Outcome o = Kdx("clone", args);
    kdx::SetRecordManagerEntry(nullptr);
    ClearInterrupt();
    EXPECT_EQ(o.exit, kExitCancelled);
    EXPECT_NE(o.err.find(clone + ": cancelled; 16 records were inserted\n"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find(keep ? "the file is kept" : "the file was removed"), std::string::npos)
        << o.err;
    EXPECT_EQ(kdx::FileExists(clone), keep);
  }
}

}  // namespace
}  // namespace kdxutil
