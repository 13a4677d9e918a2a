// kdxutil stat, run in process: its usage errors, owner names that are
// never shown, the record manager calls it makes (over a scripted entry),
// the report on standard output or in a file, and record manager failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "recmgr/recmgr.h"
#include "test_support.h"

namespace kdxutil {
namespace {

// Runs the stat subcommand through RunCommand inside the test process and judges it by its exit
// code and captured standard error. The first tests use bad command lines, an overlong owner name
// or a missing data file. The fixture's tests instead install ScriptedEngine as the record manager
// entry, so that g_script shows which operations arrived and in what order. SetUp resets that
// shared script and installs the entry before the body runs, so a test changes the script in its
// body, before it calls Stat.
struct StatRun {
  int exitCode;
  std::string err;
};

// The arguments are taken by value because argv points into their writable characters, which must
// outlive the call. Standard output is not captured here; a test that needs it starts its own
// capture around this call.
StatRun Stat(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  testing::internal::CaptureStderr();
  int rc = RunCommand("stat", static_cast<int>(argv.size()), argv.data(), Options{});
  return {rc, testing::internal::GetCapturedStderr()};
}

TEST(CliStat, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a.dat", "b.dat"},
      {"a.dat", "-o"},
      {"a.dat", "--owner-file"},
      {"a.dat", "--bogus"},
  };
  for (const auto& c : cases) {
    StatRun r = Stat(c);
    // An empty case has no last argument, and back() on an empty vector is undefined, hence the
    // test.
    EXPECT_EQ(r.exitCode, kExitUsage) << (c.empty() ? "" : c.back());
    EXPECT_NE(r.err.find("usage: kdxutil stat"), std::string::npos);
  }
}

TEST(CliStat, OwnerNamesAreNeverEchoed) {
  StatRun r = Stat({"a.dat", "--owner=hunter2"});
  EXPECT_EQ(r.exitCode, kExitUsage);
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;

  kdx::TempDir dir;
  std::string ownerFile = dir.Path("owner");
  // The name has nine characters, one over the limit of 8. It ends in kExitFailure, where the name
  // given on the command line above is a usage error.
  kdx::WriteAll(ownerFile, std::string("ninechars\n"));
  r = Stat({"a.dat", "--owner-file", ownerFile});
  EXPECT_EQ(r.exitCode, kExitFailure);
  EXPECT_NE(r.err.find("longer than 8 characters"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ninechars"), std::string::npos) << r.err;
}

TEST(CliStat, DataFileThatCannotBeOpened) {
  kdx::TempDir dir;
  std::string data = dir.Path("missing.dat");
  std::string report = dir.Path("report.txt");
  StatRun r = Stat({data, "-o", report});
  EXPECT_EQ(r.exitCode, kExitFailure);
  EXPECT_EQ(r.err, "kdxutil stat: " + data + ": cannot open: no such data file (status 12)\n");
  EXPECT_FALSE(kdx::FileExists(report));
}

// A scripted record manager: a file "EMPTY.DAT" with no keys, opened with
// the owner name "secret8".
struct Script {
  // What operation 15 returns; a nonzero value makes the statistics fail after an open that
  // succeeded.
  uint16_t statStatus = 0;
  std::vector<uint16_t> ops;
  bool openAsExpected = false;
};
// Global because the entry's signature has no parameter through which a test could pass its own
// state.
Script g_script;

uint16_t RM_API ScriptedEngine(uint16_t op, void* position, void* data, uint32_t* length,
                               void* key, uint8_t keyLength, uint8_t keyNumber) {
  // Recorded before the checks, so a call refused with 99 still shows in the list.
  g_script.ops.push_back(op);
  if (position == nullptr || length == nullptr || keyLength != 255) return 99;
  if (op == 0) {
    // The 7 characters of "secret8" and two zero bytes make the 9 bytes compared, so a line end
    // kept from the owner file would fail the match. The length is tested first, which keeps
    // memcmp from reading past a shorter buffer.
    g_script.openAsExpected = *length == 9 && keyNumber == 255 &&
                              std::strcmp(static_cast<char*>(key), "EMPTY.DAT") == 0 &&
                              std::memcmp(data, "secret8\0\0", 9) == 0;
    return g_script.openAsExpected ? 0 : 12;
  }
  if (op == 15) {
    if (*length != KDX_STAT_BUFFER_SIZE || keyNumber != 255) return 99;
    uint8_t* stat = static_cast<uint8_t*>(data);
    // Six fields are written; the others keep what the caller's buffer held. This happens even
    // when statStatus is nonzero, so the returned status alone tells the caller of the refusal.
    kdx::PutU16(stat, KDX_FS_RECORD_LENGTH, 100);
    kdx::PutU16(stat, KDX_FS_PAGE_SIZE, 512);
    kdx::PutU8(stat, KDX_FS_FILE_VERSION, 0x60);
    kdx::PutU16(stat, KDX_FS_FILE_FLAGS,
                KDX_FF_PREALLOCATE | KDX_FF_KEY_ONLY | KDX_FF_BALANCED);
    kdx::PutU8(stat, KDX_FS_DUPLICATE_POINTERS, 3);
    kdx::PutU16(stat, KDX_FS_PREALLOCATION, 12);
    *length = KDX_FILE_SPEC_SIZE;
    return g_script.statStatus;
  }
  return 0;
}

class CliStatScripted : public testing::Test {
 protected:
  void SetUp() override {
    g_script = Script{};
    kdx::SetRecordManagerEntry(ScriptedEngine);
    ownerFile_ = dir_.Path("owner");
    kdx::WriteAll(ownerFile_, std::string("secret8\n"));
  }
  // Without this, later tests in the same process would still reach ScriptedEngine.
  void TearDown() override { kdx::SetRecordManagerEntry(nullptr); }

  std::string Expected() const {
    std::vector<uint8_t> b = kdx::ReadAll(kdx::SourcePath("tests/data/report/no_keys.txt"));
    return std::string(b.begin(), b.end());
  }

  kdx::TempDir dir_;
  std::string ownerFile_;
};

TEST_F(CliStatScripted, ReportToAFile) {
  std::string report = dir_.Path("out.txt");
  testing::internal::CaptureStdout();
  StatRun r = Stat({"EMPTY.DAT", "--owner-file", ownerFile_, "-o", report});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_TRUE(g_script.openAsExpected);
  EXPECT_EQ(g_script.ops, (std::vector<uint16_t>{0, 15, 1}));
  std::vector<uint8_t> written = kdx::ReadAll(report);
  EXPECT_EQ(std::string(written.begin(), written.end()), Expected());
  EXPECT_EQ(out, "");
  EXPECT_EQ(r.err.find("secret8"), std::string::npos);
}

// Points the system's temporary directory at `dir` while it lives.
class TempDirectoryVariable {
 public:
  explicit TempDirectoryVariable(const std::string& dir) {
    const char* old = std::getenv(kName);
    // Tells an unset variable from one set to an empty string. The old value is copied before Set,
    // since changing the environment can invalidate the pointer getenv returned.
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(dir.c_str());
  }
  ~TempDirectoryVariable() { Set(had_ ? old_.c_str() : nullptr); }

 private:
#ifdef _WIN32
  static constexpr const char* kName = "TMP";
  // On Windows, giving _putenv_s an empty value removes the variable, which is how a null is
  // carried out.
  static void Set(const char* v) { _putenv_s(kName, v ? v : ""); }
#else
  static constexpr const char* kName = "TMPDIR";
  static void Set(const char* v) { v ? setenv(kName, v, 1) : unsetenv(kName); }
#endif
  bool had_;
  std::string old_;
};

TEST_F(CliStatScripted, ReportToStandardOutput) {
  kdx::TempDir tmp;
  testing::internal::CaptureStdout();
  StatRun r;
  {
    // The inner scope puts the old variable back as soon as the command returns, before the
    // directory is checked for leftovers.
    TempDirectoryVariable variable(tmp.path());
    r = Stat({"EMPTY.DAT", "--owner-file", ownerFile_});
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "temporary report left behind";
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  std::string want;  // standard output is text: plain "\n" line ends
  for (char c : Expected())
    if (c != '\r') want += c;
  EXPECT_EQ(out, want);
}

TEST_F(CliStatScripted, StatisticsRefusedStillCloses) {
  g_script.statStatus = 7;
  StatRun r = Stat({"EMPTY.DAT", "--owner-file", ownerFile_});
  EXPECT_EQ(r.exitCode, kExitFailure);
  // The whole message is compared, so the status set above must appear in it as 7.
  EXPECT_EQ(r.err, "kdxutil stat: EMPTY.DAT: cannot read the statistics: the record manager "
                   "refused the call (status 7)\n");
  EXPECT_EQ(g_script.ops, (std::vector<uint16_t>{0, 15, 1}));
}

TEST_F(CliStatScripted, ReportFileThatCannotBeCreated) {
  StatRun r = Stat({"EMPTY.DAT", "--owner-file", ownerFile_, "-o", dir_.Path("no/such/r.txt")});
  EXPECT_EQ(r.exitCode, kExitFailure);
  // A position of 0 means the message starts with this text; what follows the parenthesis is left
  // unchecked.
  EXPECT_EQ(r.err.find("kdxutil stat: " + dir_.Path("no/such/r.txt") +
                       ": cannot write the report: cannot create a file beside it ("),
            0u)
      << r.err;
}

}  // namespace
}  // namespace kdxutil
