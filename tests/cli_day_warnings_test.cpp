// What kdxutil says where it used to say nothing: describe warns about a
// number that a one-byte field cuts to its low eight bits (the reader still
// stores those bits), index warns about a segment that ends past a
// fixed-length record, describe refuses --key (a key number everywhere
// else), and stat --json spells the file version as the report does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli_support.h"
#include "test_support.h"

namespace kdxutil {
namespace {

const char kHead[] = "record=100 variable=no key=1 page=1024\n";
const char kSegment[] = "position=1 length=8 duplicates=n modifiable=n type=string";

// Each description reads without error; `warning` is the whole of
// describe's standard error after the file name ("" for none), and `shows`
// a piece of the report that proves what the reader stored.
TEST(CliDayWarnings, DescribeWarnsWhereANumberKeepsItsLowEightBits) {
  struct Case {
    std::string text;
    std::string warning;
    std::string shows;
  } cases[] = {
      {"record=100 variable=no key=256 page=1024\n",
       ":1:24: warning: \"key=256\": key= holds one byte (0 to 255): only the number's low eight "
       "bits are kept (read as key=0)",
       "Total Number of Keys = 0\n"},
      {"record=100 variable=no key=257 page=1024\n" + std::string(kSegment) + " segment=n\n",
       ":1:24: warning: \"key=257\": key= holds one byte (0 to 255): only the number's low eight "
       "bits are kept (read as key=1)",
       "Total Number of Keys = 1\n"},
      {"record=100 variable=no dupkey=300 key=0 page=1024\n",
       ":1:24: warning: \"dupkey=300\": dupkey= holds one byte (0 to 255): only the number's low "
       "eight bits are kept (read as dupkey=44)",
       "Available Linked Duplicate Keys = 44\n"},
      {kHead + std::string("keynum=258 ") + kSegment + " segment=n\n",
       ":2:1: segment 1: warning: \"keynum=258\": keynum= holds one byte (0 to 255): only the "
       "number's low eight bits are kept (read as keynum=2)",
       "\n  2    1         1       8  String"},
      // FFFF is the largest value= takes (a larger one is refused, below):
      // accepted, and stored as ff.
      {kHead + std::string(kSegment) + " null=y value=FFFF segment=n\n",
       ":2:66: segment 1: warning: \"value=FFFF\": value= holds one byte (0 to ff): only the "
       "number's low eight bits are kept (read as value=ff)",
       "String            ffL"},
      {kHead + std::string(kSegment) + " null=y value=0x1A0 segment=n\n",
       ":2:66: segment 1: warning: \"value=0x1A0\": value= holds one byte (0 to ff): only the "
       "number's low eight bits are kept (read as value=a0)",
       "String            a0L"},
      // The largest numbers that fit say nothing.
      {"record=100 variable=no dupkey=255 key=1 page=1024\nkeynum=255 " + std::string(kSegment) +
           " null=y value=ff segment=n\n",
       "", "Available Linked Duplicate Keys = 255\n"},
  };
  kdx::TempDir dir;
  std::string desc = dir.Path("day.desc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kdx::WriteAll(desc, c.text);
    CliRun r = RunCaptured("describe", {desc});
    ASSERT_EQ(r.exit, kExitOk) << r.err;
    EXPECT_EQ(r.err, c.warning.empty() ? "" : "kdxutil describe: " + desc + c.warning + "\n");
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    CliRun strict = RunCaptured("describe", {desc, "--strict"});
    EXPECT_EQ(strict.exit, c.warning.empty() ? kExitOk : kExitFailure) << strict.err;
  }
  // Above FFFF value= is refused, as every number above 16 bits is.
  kdx::WriteAll(desc, kHead + std::string(kSegment) + " null=y value=10000 segment=n\n");
  CliRun r = RunCaptured("describe", {desc});
  EXPECT_EQ(r.exit, kExitFailure);
  EXPECT_EQ(r.err, "kdxutil describe: " + desc +
                       ":2:66: segment 1: \"value=10000\": value= takes a number from 0 to FFFF "
                       "(4004/4048)\n");
}

// --key takes a key number in every other command; describe refuses it
// however it is given, and says which option it means.
TEST(CliDayWarnings, DescribeRefusesKeyAndNamesOneKey) {
  kdx::TempDir dir;
  std::string desc = dir.Path("key.desc");
  kdx::WriteAll(desc, std::string(kSegment) + " segment=n\n");
  const std::string says =
      "kdxutil describe: --key takes a key number in other commands; here give --one-key\n"
      "usage: kdxutil describe ";
  for (std::vector<std::string> args : {std::vector<std::string>{"--key", desc},
                                        {desc, "--key"}, {"--key", "0", desc}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    CliRun r = RunCaptured("describe", args);
    EXPECT_EQ(r.exit, kExitUsage);
    EXPECT_EQ(r.err.find(says), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  CliRun r = RunCaptured("describe", {"--one-key", desc});
  EXPECT_EQ(r.exit, kExitOk) << r.err;
  EXPECT_NE(r.out.find("Total Number of Keys = 1\n"), std::string::npos) << r.out;
}

// A segment past the end of a fixed-length record reads zeros: index says
// so for each such segment, before the build, whichever way the key is
// given; a record of variable length may reach it, so nothing is said.
TEST(CliDayWarnings, IndexWarnsAboutASegmentPastTheRecord) {
  kdx::TempDir dir;
  std::string fixed = dir.Path("fixed.dat"), variable = dir.Path("variable.dat");
  kdx::WriteAll(dir.Path("fixed.desc"), kHead + std::string(kSegment) + " segment=n\n");
  kdx::WriteAll(dir.Path("variable.desc"),
                "record=100 variable=yes key=1 page=1024\n" + std::string(kSegment) +
                    " segment=n\n");
  ASSERT_EQ(RunCaptured("create", {dir.Path("fixed.desc"), fixed}).exit, kExitOk);
  ASSERT_EQ(RunCaptured("create", {dir.Path("variable.desc"), variable}).exit, kExitOk);
  kdx::WriteAll(dir.Path("key.desc"),
                "position=97 length=4 duplicates=y modifiable=n type=string segment=y\n"
                "position=100 length=2 duplicates=y modifiable=n type=string segment=n\n");
  const std::string past = "-byte records: the key holds zeros for the bytes past the record\n";
  struct Case {
    std::string data;
    std::vector<std::string> key;
    std::string warnings;  // after "kdxutil index: DATAFILE: warning: ", one a line
  } cases[] = {
      {fixed, {"--segment", "99:5"}, "segment 1 (99:5) ends at byte 103, past the 100" + past},
      {fixed, {"--segment", "1:8,200:2,96:5"},
       "segment 2 (200:2) ends at byte 201, past the 100" + past},
      {fixed, {"--key-desc", dir.Path("key.desc")},
       "segment 2 (100:2) ends at byte 101, past the 100" + past},
      {fixed, {"--segment", "96:5"}, ""},
      {variable, {"--segment", "99:5"}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key));
    std::vector<std::string> args = {c.data, dir.Path("i" + std::to_string(++n) + ".idx")};
    args.insert(args.end(), c.key.begin(), c.key.end());
    CliRun r = RunCaptured("index", args);
    EXPECT_EQ(r.exit, kExitOk) << r.err;
    std::string want =
        c.warnings.empty() ? "" : "kdxutil index: " + c.data + ": warning: " + c.warnings;
    EXPECT_EQ(r.err.substr(0, r.err.find("kdxutil index: " + args[1])), want) << r.err;
  }
}

// The file version in the JSON is the report's spelling of it.
TEST(CliDayWarnings, StatJsonSpellsTheVersionAsTheReportDoes) {
  kdx::TempDir dir;
  std::string dat = dir.Path("v.dat");
  kdx::WriteAll(dir.Path("v.desc"), kHead + std::string(kSegment) + " segment=n\n");
  ASSERT_EQ(RunCaptured("create", {dir.Path("v.desc"), dat}).exit, kExitOk);
  CliRun report = RunCaptured("stat", {dat});
  ASSERT_EQ(report.exit, kExitOk) << report.err;
  EXPECT_NE(report.out.find("File Version = 6.00\n"), std::string::npos) << report.out;
  CliRun json = RunCaptured("stat", {dat, "--json"});
  ASSERT_EQ(json.exit, kExitOk) << json.err;
  EXPECT_NE(json.out.find("\n  \"fileVersion\": \"6.00\",\n"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace kdxutil
