// kdxutil save: its usage errors, owner-name errors that never show the
// name, and a failing save reported with its codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/messages.h"
#include "test_support.h"

namespace kdxutil {
namespace {

// Overwrites a value already there (the 1 passed to setenv), which the two owner-name tests need
// because they set the same variable in turn. Nothing unsets it, so the last value stays for the
// rest of the process.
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

// Takes the arguments by value because argv points into these strings, which must stay alive and
// writable until RunCommand returns. argv holds only what follows the command name, without a
// closing null pointer, so an empty list gives a count of 0.
Outcome RunSaveWith(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  Options options;
  options.quiet = true;
  ::testing::internal::CaptureStderr();
  int rc = RunCommand("save", static_cast<int>(argv.size()), argv.data(), options);
  return {rc, ::testing::internal::GetCapturedStderr()};
}

// None of the named files is created here, so getting kExitUsage rather than kExitFailure shows
// that the arguments are judged before a missing file can matter. The bad key numbers cover one
// too large (119), one negative and one with trailing text.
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
  // Nine characters, one over the limit of 8.
  SetEnv("KDX_TEST_SAVE_OWNER", "sesame123");
  Outcome o = RunSaveWith({"d.dat", "s.seq", "--owner-env", "KDX_TEST_SAVE_OWNER"});
  EXPECT_EQ(o.exit, kExitFailure);
  EXPECT_NE(o.err.find("longer than 8 characters"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("sesame123"), std::string::npos);
}

TEST(CliSave, FailedSaveShowsItsCodesButNotTheOwnerName) {
  kdx::TempDir dir;
  // Six characters pass the length check, so the run gets as far as opening the missing data file.
  SetEnv("KDX_TEST_SAVE_OWNER", "sesame");
  std::string seq = dir.Path("out.seq");
  Outcome o = RunSaveWith(
      {dir.Path("missing.dat"), seq, "--owner-env", "KDX_TEST_SAVE_OWNER"});
  EXPECT_EQ(o.exit, kExitFailure);
  // Only the result code is pinned; the status after the slash is left open.
  EXPECT_NE(o.err.find("(4002/"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("sesame"), std::string::npos);
  EXPECT_FALSE(kdx::FileExists(seq));  // nothing is created when the data file cannot be opened
}

}  // namespace
}  // namespace kdxutil
