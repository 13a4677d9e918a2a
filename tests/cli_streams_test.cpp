// kdxutil's outputs and messages: "-" is standard output, which carries
// only the data while every message goes to standard error; a sequential
// file's format error is located and explained, with the records inserted
// before it counted; skipped duplicates are counted; stat --json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli_support.h"
#include "records.h"
#include "test_support.h"

namespace kdxutil {
namespace {

// Binary bytes as the test framework hands back captured standard output:
// on Windows it reads the capture as text, which ends at byte 26 and turns
// CR LF into LF (the real bytes are compared through real pipes by
// cli_pipes_test.sh).
std::string AsCaptured(const std::string& bytes) {
#if defined(_WIN32)
  std::string text;
  for (size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
  return text;
#else
  return bytes;
#endif
}

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    kdx::WriteAll(Path("a.desc"),
                  "record=12 variable=y key=1 page=1024\n"
                  "position=1 length=8 duplicates=n modifiable=n type=string segment=n\n");
    for (unsigned i = 0; i < 5; ++i)
      records_.push_back(kdx::Rec(12 + i * 30, i, std::to_string(10000000 + i) + "\r\n\x1a,"));
    kdx::WriteAll(Path("a.seq"), kdx::SeqText(records_));
    ASSERT_EQ(RunCaptured("create", {Path("a.desc"), Path("a.dat")}).exit, kExitOk);
    ASSERT_EQ(RunCaptured("load", {Path("a.seq"), Path("a.dat")}).exit, kExitOk);
  }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  kdx::TempDir dir_;
  std::vector<kdx::Bytes> records_;
};

TEST_F(Streams, DashIsStandardOutputAndItCarriesOnlyTheData) {
  CliRun r = RunCaptured("save", {Path("a.dat"), "-"});
  ASSERT_EQ(r.exit, kExitOk) << r.err;
  EXPECT_EQ(r.out, AsCaptured(FileText(Path("a.seq"))));
  EXPECT_EQ(r.err, "");  // quiet: no summary

  // Without --quiet the summary goes to standard error, not into the dump.
  std::vector<std::string> args = {Path("a.dat"), "-"};
  std::vector<char*> argv = {&args[0][0], &args[1][0]};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int rc = RunCommand("save", 2, argv.data(), Options{});
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, kExitOk);
  EXPECT_EQ(out, AsCaptured(FileText(Path("a.seq"))));
  EXPECT_EQ(err, "kdxutil save: standard output: 5 records saved from " + Path("a.dat") + "\n");

  CliRun report = RunCaptured("stat", {Path("a.dat"), "-o", "-"});
  ASSERT_EQ(report.exit, kExitOk) << report.err;
  EXPECT_EQ(report.out.find("File Statistics for " + Path("a.dat") + "\n"), 0u) << report.out;
  EXPECT_EQ(RunCaptured("stat", {Path("a.dat")}).out, report.out);
  CliRun schema = RunCaptured("schema", {Path("a.dat"), "--output=-"});
  ASSERT_EQ(schema.exit, kExitOk) << schema.err;
  EXPECT_NE(schema.out.find("record=12"), std::string::npos) << schema.out;
}

TEST_F(Streams, StatJsonSpellsOutTheLayout) {
  CliRun r = RunCaptured("stat", {"--json", Path("a.dat")});
  ASSERT_EQ(r.exit, kExitOk) << r.err;
  for (const char* part :
       {"\"recordLength\": 12,", "\"pageSize\": 1024,", "\"keyCount\": 1,", "\"recordCount\": 5,",
        "\"fileFlags\": {\"value\": 1, \"names\": [\"variable\"]}",
        "{\"key\": 0, \"segments\": [", "\"position\": 1, \"length\": 8, \"type\": \"String\"",
        "\"names\": [\"extendedType\"]", "\"acs\": null}", "\"acs\": []"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

// Each bad file holds the first two good records, then the fault; the two
// records are inserted and counted.
TEST_F(Streams, FormatErrorsSayWhereAndWhatWasExpected) {
  std::string good = kdx::SeqText({records_[0], records_[1]});
  good.pop_back();  // the end mark
  size_t at = good.size();
  struct Case {
    std::string tail;
    std::string says;
  } cases[] = {
      {"", "record 3, byte offset " + std::to_string(at) + ": the file ends without its end mark (byte 26)"},
      {"12x", "record 3, byte offset " + std::to_string(at + 2) +
                  ": expected a digit, a comma or a space, found \"x\" (byte 120)"},
      {",abc", "record 3, byte offset " + std::to_string(at) +
                   ": expected the record length's digits before \",\" (byte 44)"},
      {"0,\r\n", "record 3, byte offset " + std::to_string(at) + ": a record length of 0"},
      {"9,abc", "record 3, byte offset " + std::to_string(at + 2) +
                    ": the record is cut short: 9 bytes announced, 3 left"},
      {"3,abcXY\x1a", "record 3, byte offset " + std::to_string(at + 5) +
                          ": expected CR LF after the record's 3 bytes, found \"X\" (byte 88)"},
      {"1234567890123456789,", "record 3, byte offset " + std::to_string(at + 18) +
                                   ": a length prefix of more than 18 digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::string name = "bad" + std::to_string(&c - cases) + ".seq";
    kdx::WriteAll(Path(name), good + c.tail);
    ASSERT_EQ(RunCaptured("create", {"--force", Path("a.desc"), Path("b.dat")}).exit, kExitOk);
    CliRun r = RunCaptured("load", {Path(name), Path("b.dat")});
    EXPECT_EQ(r.exit, kExitFailure);
    EXPECT_EQ(r.err, "kdxutil load: " + Path(name) + ": " + c.says + " (4004/4032); 2 records were inserted into " + Path("b.dat") + "\n");
  }
}

TEST_F(Streams, SkippedDuplicatesAreCounted) {
  std::vector<kdx::Bytes> more = records_;
  more.push_back(kdx::Rec(40, 9, "99999999"));
  kdx::WriteAll(Path("more.seq"), kdx::SeqText(more));
  CliRun r = RunCaptured("load", {Path("more.seq"), Path("a.dat")});
  EXPECT_EQ(r.exit, kExitDuplicates);
  EXPECT_EQ(r.err, "kdxutil load: " + Path("a.dat") +
                       ": 1 record inserted, 5 skipped: a unique key already held their key "
                       "value (4002/5)\n");
}

}  // namespace
}  // namespace kdxutil
