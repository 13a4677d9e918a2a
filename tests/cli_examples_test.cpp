// kdxutil on the shipped examples and our record manager: every example
// description is described, the whole-file ones are created, and the files
// created are reported on by kdxutil stat.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli_support.h"

namespace kdxutil {
namespace {

// The examples name their ACS file relative to the current directory.
class InExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(kdx::SourcePath("examples"));
  }
  void TearDown() override { std::filesystem::current_path(saved_); }
  std::filesystem::path saved_;
};

TEST_F(InExamples, EveryExampleIsDescribedAndTheFileOnesAreCreatedAndReported) {
  kdx::TempDir dir;
  struct Example {
    const char* desc;
    bool key;          // a one-key description
    const char* keys;  // expected key count line
  } examples[] = {
      {"customers.desc", false, "Total Number of Keys = 3\r\n"},
      {"notes.desc", false, "Total Number of Keys = 2\r\n"},
      {"people.desc", false, "Total Number of Keys = 2\r\n"},
      {"orderkey.desc", true, "Total Number of Keys = 1\r\n"},
  };
  for (const Example& e : examples) {
    std::string report = dir.Path(std::string(e.desc) + ".txt");
    std::vector<std::string> args = {e.desc, "-o", report};
    if (e.key) args.insert(args.begin(), "--key");
    ASSERT_EQ(RunKdxutil("describe", args), kExitOk) << e.desc;
    std::string described = FileText(report);
    EXPECT_EQ(described.find("File Statistics for "), 0u) << e.desc;
    EXPECT_NE(described.find(e.keys), std::string::npos) << e.desc;
    if (e.key) continue;

    std::string data = dir.Path(std::string(e.desc) + ".dat");
    ASSERT_EQ(RunKdxutil("create", {e.desc, data}), kExitOk) << e.desc;
    std::string stat = dir.Path(std::string(e.desc) + ".stat.txt");
    ASSERT_EQ(RunKdxutil("stat", {data, "-o", stat}), kExitOk) << e.desc;
    std::string reported = FileText(stat);
    EXPECT_NE(reported.find("File Version = 6.00\r\n"), std::string::npos) << e.desc;
    EXPECT_NE(reported.find("Total Number of Records = 0\r\n"), std::string::npos) << e.desc;
    EXPECT_NE(reported.find(e.keys), std::string::npos) << e.desc;
    // The file has the segments the description gave; its key numbers are
    // the engine's (0, 1, 2... unless the description assigns them).
    auto segmentsLine = [](const std::string& r) {
      size_t at = r.find("Total Number of Segments");
      return r.substr(at, r.find('\r', at) - at);
    };
    EXPECT_EQ(segmentsLine(reported), segmentsLine(described)) << e.desc;
  }
}

}  // namespace
}  // namespace kdxutil
