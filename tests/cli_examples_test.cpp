// kdxutil on the shipped examples and our record manager: every example
// description is described, the whole-file ones are created, and the files
// created are reported on by kdxutil stat; a clone of each, loaded with
// records, reports and saves like its source.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli_support.h"
#include "records.h"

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
    if (e.key) args.insert(args.begin(), "--one-key");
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

// Records for each example layout, with the unique keys unique.
std::vector<kdx::Bytes> ExampleRecords(const std::string& desc) {
  std::vector<kdx::Bytes> r;
  for (unsigned i = 0; i < 60; ++i) {
    std::string n = std::to_string(10000000 + i * 7);
    if (desc == "customers.desc") {
      r.push_back(kdx::Rec(200, i, "R" + std::to_string(i % 3) + "\x01\x02\x03\x04" + n));
    } else {
      std::string autoinc = {static_cast<char>(i + 1), 0, 0, 0};
      r.push_back(kdx::Rec(24 + i * 37, i, n + "\x01\x02\x03\x04\x05\x06" + autoinc));
    }
  }
  return r;
}

// The report without its first line, which names the file.
std::string ReportBody(const std::string& path) {
  std::string t = FileText(path);
  return t.substr(t.find('\n') + 1);
}

TEST_F(InExamples, CloneOfEveryExampleReportsAndSavesLikeItsSource) {
  kdx::TempDir dir;
  for (const char* desc : {"people.desc", "customers.desc", "notes.desc"}) {
    SCOPED_TRACE(desc);
    std::string src = dir.Path(std::string(desc) + ".dat");
    ASSERT_EQ(RunKdxutil("create", {desc, src}), kExitOk);
    std::string seq = "people.seq";
    if (std::string(desc) != "people.desc") {
      seq = dir.Path(std::string(desc) + ".in.seq");
      kdx::WriteAll(seq, kdx::SeqText(ExampleRecords(desc)));
    }
    ASSERT_EQ(RunKdxutil("load", {seq, src}), kExitOk);
    ASSERT_EQ(RunKdxutil("stat", {src, "-o", dir.Path("src.txt")}), kExitOk);

    for (const char* key : {"", "1"}) {
      SCOPED_TRACE(key);
      std::string clone = dir.Path(std::string(desc) + key + ".clone");
      std::vector<std::string> args = {src, clone};
      if (*key) args.insert(args.end(), {"--key", key});
      ASSERT_EQ(RunKdxutil("clone", args), kExitOk);
      ASSERT_EQ(RunKdxutil("stat", {clone, "-o", dir.Path("clone.txt")}), kExitOk);
      EXPECT_EQ(ReportBody(dir.Path("clone.txt")), ReportBody(dir.Path("src.txt")));
      // Saved physically, the clone is the source in the order it was read.
      std::vector<std::string> saveSrc = {src, dir.Path("src.seq")};
      if (*key) saveSrc.insert(saveSrc.end(), {"--key", key});
      ASSERT_EQ(RunKdxutil("save", saveSrc), kExitOk);
      ASSERT_EQ(RunKdxutil("save", {clone, dir.Path("clone.seq")}), kExitOk);
      EXPECT_EQ(FileText(dir.Path("clone.seq")), FileText(dir.Path("src.seq")));
    }
  }
}

// An owner-protected file through a whole round: created, loaded and saved
// with the owner name given three ways; the save gives back the sequential
// file it was loaded from, byte for byte. Without the name, or with another,
// the file does not open, and no message shows the name.
TEST_F(InExamples, OwnerProtectedFileSavesWhatWasLoaded) {
  kdx::TempDir dir;
  std::string data = dir.Path("people.dat");
  std::string saved = dir.Path("people.seq");
  std::string ownerFile = dir.Path("owner.txt");
  kdx::WriteAll(ownerFile, std::string("sesame\n"));
  SetEnv("KDX_TEST_ROUND_OWNER", "sesame");
  SetEnv("KDX_TEST_OTHER_OWNER", "sesamf");
  ASSERT_EQ(RunKdxutil("create", {"people.desc", data, "--owner-env", "KDX_TEST_ROUND_OWNER"}),
            kExitOk);
  ASSERT_EQ(RunKdxutil("load", {"people.seq", data, "--owner-file", ownerFile}), kExitOk);
  ASSERT_EQ(RunKdxutil("save", {data, saved, "--owner-env=KDX_TEST_ROUND_OWNER"}), kExitOk);
  EXPECT_EQ(kdx::ReadAll(saved), kdx::ReadAll("people.seq"));

  const struct {
    std::vector<std::string> owner;
    const char* says;
  } refused[] = {
      {{}, "the data file has an owner name: give it with"},
      {{"--owner-env", "KDX_TEST_OTHER_OWNER"}, "the owner name given does not match"},
  };
  for (const auto& r : refused) {
    std::vector<std::string> args = {data, dir.Path("refused.seq")};
    args.insert(args.end(), r.owner.begin(), r.owner.end());
    CliRun run = RunCaptured("save", args);
    EXPECT_EQ(run.exit, kExitFailure) << r.says;
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(status 51)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("sesam"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kdxutil
