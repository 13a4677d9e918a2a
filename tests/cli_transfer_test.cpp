// kdxutil save and load: their usage errors, owner-name errors that never
// show the name, failures reported with their codes, and the prefix walk
// behind the load's byte display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/seq_scan.h"
#include "test_support.h"

namespace kdxutil {
namespace {

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

struct Outcome {
  int exit;
  std::string err;
};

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
      {{"d.dat", "s.seq", "--verbose"}, "unknown option --verbose"},
  };
  for (const Case& c : cases) {
    Outcome o = RunSaveWith(c.args);
    EXPECT_EQ(o.exit, kExitUsage) << c.says;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

TEST(CliSave, OwnerNameTooLongIsRefusedWithoutShowingIt) {
  SetEnv("KDX_TEST_SAVE_OWNER", "sesame123");
  Outcome o = RunSaveWith({"d.dat", "s.seq", "--owner-env", "KDX_TEST_SAVE_OWNER"});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find("longer than 8 characters"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("sesame123"), std::string::npos);
}

TEST(CliSave, FailedSaveShowsItsCodesButNotTheOwnerName) {
  kdx::TempDir dir;
  SetEnv("KDX_TEST_SAVE_OWNER", "sesame");
  std::string seq = dir.Path("out.seq");
  Outcome o = RunSaveWith({dir.Path("missing.dat"), seq, "--owner-env", "KDX_TEST_SAVE_OWNER"});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find("(4002/"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("sesame"), std::string::npos);
  EXPECT_FALSE(kdx::FileExists(seq));  // nothing is created when the data file cannot be opened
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
  o = RunWith("load", {dir.Path("a.seq"), dir.Path("d.dat")});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find("(4002/"), std::string::npos) << o.err;
}

TEST(CliLoad, PrefixWalkFollowsTheRecordCount) {
  kdx::TempDir dir;
  std::string path = dir.Path("w.seq");
  kdx::WriteAll(path, std::string("3,abc\r\n0000000002,de\r\n1 f\r\n") + "\x1a");
  SeqScan scan;
  ASSERT_TRUE(scan.Open(path.c_str()));
  EXPECT_EQ(scan.size(), 28u);
  EXPECT_EQ(scan.OffsetAfter(0), 0u);
  EXPECT_EQ(scan.OffsetAfter(1), 7u);
  EXPECT_EQ(scan.OffsetAfter(3), 27u);
  EXPECT_EQ(scan.OffsetAfter(9), 27u);  // stops at the end mark
  EXPECT_EQ(scan.OffsetAfter(1), 27u);  // never moves back

  kdx::WriteAll(path, std::string("3,abc\r\n900,short"));
  SeqScan cut;
  ASSERT_TRUE(cut.Open(path.c_str()));
  EXPECT_EQ(cut.OffsetAfter(5), 7u);
}

}  // namespace
}  // namespace kdxutil
