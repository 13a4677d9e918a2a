// kdxutil stat, run in process: its usage errors, an owner name that is
// refused without being shown, and a data file the record manager cannot
// open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cmd_stat.h"
#include "cli/messages.h"
#include "test_support.h"

namespace kdxutil {
namespace {

struct StatRun {
  int exitCode;
  std::string err;
};

StatRun Stat(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  testing::internal::CaptureStderr();
  int rc = RunStat(static_cast<int>(argv.size()), argv.data(), Options{});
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
  EXPECT_EQ(r.err.rfind("kdxutil: cannot open " + data + ": record manager status ", 0), 0u)
      << r.err;
  EXPECT_FALSE(kdx::FileExists(report));
}

}  // namespace
}  // namespace kdxutil
