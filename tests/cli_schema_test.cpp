// kdxutil schema and describe --normalize, run in process on our record
// manager: the schema of every example file creates a file whose report is
// the original's but for its records, collating tables travel as ACS files
// beside the description, owner names never reach it, and normalizing is
// a fixed point that describes the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli_support.h"

namespace kdxutil {
namespace {

// A report without what depends on the records: the title, the record
// count and the unique values column of the key table.
std::string WithoutRecords(const std::string& report) {
  std::string out;
  bool rows = false;
  size_t start = report.find("\r\n") + 2;  // past the title
  for (size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = report.substr(start, end - start);
    if (line.rfind("Total Number of Records", 0) == 0) continue;
    if (line.empty()) rows = false;
    const size_t uniqueColumn = 58, uniqueWidth = 10;
    if (rows && line.size() > uniqueColumn + uniqueWidth)
      line.replace(uniqueColumn, uniqueWidth, uniqueWidth, '.');
    if (line.rfind("    Segment", 0) == 0) rows = true;
    out += line + "\n";
  }
  return out;
}

// The working directory for a while: the example descriptions and the
// ones schema writes name their ACS files relative to their own directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(CliSchema, EveryExampleRecreatesItsFile) {
  kdx::TempDir dir;
  std::string ownerFile = dir.Path("owner");
  kdx::WriteAll(ownerFile, std::string("Zq7secrt\n"));
  const char* examples[] = {"customers.desc", "notes.desc", "people.desc"};
  for (const char* e : examples) {
    SCOPED_TRACE(e);
    std::string original = dir.Path(std::string(e) + ".DAT");
    std::string copy = dir.Path(std::string(e) + ".NEW");
    std::string stem = std::string(e).substr(0, std::string(e).find('.'));
    std::string desc = dir.Path(stem + "_schema.desc");
    bool owned = std::string(e) == "customers.desc";
    std::vector<std::string> owner;
    if (owned) owner = {"--owner-file", ownerFile};
    {
      InDirectory examplesDir(kdx::SourcePath("examples"));
      std::vector<std::string> create = {e, original};
      create.insert(create.end(), owner.begin(), owner.end());
      ASSERT_EQ(RunKdxutil("create", create), kExitOk);
      if (std::string(e) == "people.desc") {
        ASSERT_EQ(RunKdxutil("load", {"people.seq", original}), kExitOk);
      }
    }
    std::vector<std::string> schema = {original, "-o", desc};
    schema.insert(schema.end(), owner.begin(), owner.end());
    ASSERT_EQ(RunKdxutil("schema", schema), kExitOk);
    std::string text = FileText(desc);
    EXPECT_EQ(text.rfind("/* Layout of " + original + ", written by kdxutil schema on ", 0), 0u)
        << text;
    EXPECT_EQ(text.find("Zq7secrt"), std::string::npos);
    {
      InDirectory besideIt(dir.path());
      ASSERT_EQ(RunKdxutil("create", {desc, copy}), kExitOk);
    }
    std::vector<std::string> statOriginal = {original, "-o", dir.Path("a.txt")};
    statOriginal.insert(statOriginal.end(), owner.begin(), owner.end());
    ASSERT_EQ(RunKdxutil("stat", statOriginal), kExitOk);
    ASSERT_EQ(RunKdxutil("stat", {copy, "-o", dir.Path("b.txt")}), kExitOk);
    std::string a = FileText(dir.Path("a.txt")), b = FileText(dir.Path("b.txt"));
    EXPECT_EQ(WithoutRecords(b), WithoutRecords(a));
    if (std::string(e) == "people.desc") {
      EXPECT_NE(a.find("Total Number of Records = 3000\r\n"), std::string::npos);
      EXPECT_NE(b.find("Total Number of Records = 0\r\n"), std::string::npos);
    }
  }
  // The customer file's collating table went beside its description.
  std::string acs = dir.Path("CUSTOMERS_SCHEMA-0.ACS");
  EXPECT_EQ(kdx::ReadAll(acs), kdx::ReadAll(kdx::SourcePath("examples/CASEFOLD.ACS")));
  EXPECT_NE(FileText(dir.Path("customers_schema.desc")).find(" name=CUSTOMERS_SCHEMA-0.ACS \r\n"),
            std::string::npos);
}

// International sort rules go into the description as their ids.
TEST(CliSchema, CountryAcsStaysInTheDescription) {
  kdx::TempDir dir;
  std::string source = dir.Path("intl.desc");
  kdx::WriteAll(source, std::string("record=20 variable=n key=1 page=512\r\n"
                                    "position=1 length=20 duplicates=y modifiable=y type=string "
                                    "alternate=y segment=n countryid=49 codepageid=850\r\n"));
  std::string data = dir.Path("INTL.DAT"), desc = dir.Path("intl_schema.desc");
  ASSERT_EQ(RunKdxutil("create", {source, data}), kExitOk);
  ASSERT_EQ(RunKdxutil("schema", {data, "-o", desc}), kExitOk);
  EXPECT_NE(FileText(desc).find("\r\nsegment=n countryid=49 codepageid=850 \r\n\r\n"), std::string::npos)
      << FileText(desc);
  EXPECT_FALSE(kdx::FileExists(dir.Path("INTL-0.ACS")));
  EXPECT_FALSE(kdx::FileExists(dir.Path("INTL_SCHEMA-0.ACS")));
}

TEST(CliSchema, FailurePaths) {
  kdx::TempDir dir;
  std::string data = dir.Path("P.DAT");
  {
    InDirectory examplesDir(kdx::SourcePath("examples"));
    ASSERT_EQ(RunKdxutil("create", {"people.desc", data}), kExitOk);
  }
  EXPECT_EQ(RunKdxutil("schema", {}), kExitUsage);
  EXPECT_EQ(RunKdxutil("schema", {data, "-o"}), kExitUsage);
  EXPECT_EQ(RunKdxutil("schema", {data, data}), kExitUsage);
  EXPECT_EQ(RunKdxutil("schema", {data, "--owner=x"}), kExitUsage);
  EXPECT_EQ(RunKdxutil("schema", {dir.Path("MISSING.DAT"), "-o", dir.Path("m.desc")}), kExitFailure);
  EXPECT_FALSE(kdx::FileExists(dir.Path("m.desc")));
  EXPECT_EQ(RunKdxutil("schema", {data, "-o", dir.path()}), kExitFailure);  // a directory: 4030
  EXPECT_EQ(RunKdxutil("schema", {std::string(255, 'd')}), kExitFailure);
}

// Without -o the description goes to standard output.
TEST(CliSchema, ToStandardOutput) {
  kdx::TempDir dir;
  std::string data = dir.Path("P.DAT");
  {
    InDirectory examplesDir(kdx::SourcePath("examples"));
    ASSERT_EQ(RunKdxutil("create", {"people.desc", data}), kExitOk);
  }
  testing::internal::CaptureStdout();
  int exitCode = RunKdxutil("schema", {data});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(exitCode, kExitOk);
  EXPECT_EQ(out.rfind("/* Layout of " + data + ", written by kdxutil schema on ", 0), 0u) << out;
  EXPECT_NE(out.find("record=100 variable=n dupkey=0"), std::string::npos) << out;
  EXPECT_NE(out.find("position=9 length=20 duplicates=y modifiable=y"), std::string::npos);
}

TEST(CliNormalize, FixedPointDescribingTheSameFile) {
  kdx::TempDir dir;
  InDirectory examplesDir(kdx::SourcePath("examples"));
  struct Case {
    const char* file;
    bool key;
  } cases[] = {{"customers.desc", false}, {"notes.desc", false}, {"orderkey.desc", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string once = dir.Path(std::string(c.file) + ".1"), twice = once + ".2";
    std::vector<std::string> args = {c.file, "--normalize", "-o", once};
    if (c.key) args.insert(args.begin(), "--one-key");
    ASSERT_EQ(RunKdxutil("describe", args), kExitOk);
    // Normalizing in place gives the same bytes again.
    std::string before = FileText(once);
    kdx::WriteAll(twice, before);
    args = {twice, "--normalize", "-o", twice};
    if (c.key) args.insert(args.begin(), "--one-key");
    ASSERT_EQ(RunKdxutil("describe", args), kExitOk);
    EXPECT_EQ(FileText(twice), before);
    // The comment stays; the report of what it describes is the same.
    EXPECT_EQ(before.rfind("/*", 0), 0u);
    std::vector<std::string> original = {c.file, "-o", dir.Path("r1.txt")};
    std::vector<std::string> normalized = {once, "-o", dir.Path("r2.txt")};
    if (c.key) {
      original.insert(original.begin(), "--one-key");
      normalized.insert(normalized.begin(), "--one-key");
    }
    ASSERT_EQ(RunKdxutil("describe", original), kExitOk);
    ASSERT_EQ(RunKdxutil("describe", normalized), kExitOk);
    EXPECT_EQ(WithoutRecords(FileText(dir.Path("r2.txt"))), WithoutRecords(FileText(dir.Path("r1.txt"))));
  }
  // A description that does not read is not written.
  std::string bad = dir.Path("bad.desc"), out = dir.Path("bad.out");
  kdx::WriteAll(bad, std::string("record=1 variable=maybe"));
  EXPECT_EQ(RunKdxutil("describe", {bad, "--normalize", "-o", out}), kExitFailure);
  EXPECT_FALSE(kdx::FileExists(out));
}

}  // namespace
}  // namespace kdxutil
