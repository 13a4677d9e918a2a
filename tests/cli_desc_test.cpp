// kdxutil's create and describe commands: the error line that names the
// file, the place and the item, and the exit codes of their failure paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/description.h"
#include "cli/messages.h"
#include "recmgr/recmgr.h"
#include "cli_support.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "test_support.h"

namespace kdxutil {
namespace {

// Checks kdxutil's create and describe by running them in this process through RunCommand or
// RunCaptured on small description files, then comparing exit codes, error text and the report
// with what is wanted. To see what create sends, two tests install a scripted record manager
// entry, which copies each call into the global g_create and answers with a status set beforehand.
// A test therefore clears g_create, sets the answer if it needs one, runs the command and only
// then reads the record. The entry is process-wide, so each of those tests resets it when it ends.
TEST(CliDescription, ErrorLineNamesThePlace) {
  struct Case {
    uint16_t result;
    int32_t detail;
    int16_t errorSegment;
    const char* want;
  } cases[] = {
      {4004, 4011, 2, "customers.desc: segment 2: \"position=\" missing or malformed (4004/4011)"},
      {4004, 4045, -1,
       "customers.desc: leading comment: the leading comment is not closed by \"*/\" (4004/4045)"},
      {4004, 4009, 0, "customers.desc: file settings: \"key=\" missing or malformed (4004/4009)"},
      {4003, 4050, 119,
       "customers.desc: segment 119: an ACS file could not be opened, read (265 bytes) or "
       "closed (4003/4050)"},
      {4003, 4030, -3,
       "customers.desc: the report or description file could not be opened, positioned, read, "
       "written or closed (4003/4030)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DescriptionError("customers.desc", c.result, c.detail, c.errorSegment), c.want);
}

// Runs a command as main would, but with default Options and without starting a process, returning
// the exit code alone. The arguments are taken by value because argv needs writable characters:
// its pointers lead into these local strings, which outlive the call. The closing null pointer is
// not counted in the number passed.
int Kdxutil(const char* command, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return RunCommand(command, static_cast<int>(args.size()), argv.data(), Options{});
}

TEST(CliDescription, FailurePathsExitCodes) {
  kdx::TempDir dir;
  std::string bad = dir.Path("bad.desc");
  // key=1 promises a segment after the file settings, but length= stands where position= has to
  // come, so reading this description fails.
  kdx::WriteAll(bad, "record=1 variable=n key=1 page=512 length=3");
  std::string missing = dir.Path("missing.desc");
  std::string data = dir.Path("out.dat");
  // A command line that cannot be understood gives kExitUsage: no file, -o without its value, an
  // unknown option. Once the arguments are in order, a description that is malformed or missing
  // gives kExitFailure instead.
  EXPECT_EQ(Kdxutil("describe", {}), kExitUsage);
  EXPECT_EQ(Kdxutil("describe", {bad, "-o"}), kExitUsage);
  EXPECT_EQ(Kdxutil("describe", {bad, "--bogus"}), kExitUsage);
  EXPECT_EQ(Kdxutil("describe", {bad}), kExitFailure);
  EXPECT_EQ(Kdxutil("describe", {missing, "-o", dir.Path("r.txt")}), kExitFailure);
  // The failed describe above was given this report path with -o; a failure to read the
  // description must not leave an empty or partial report there.
  EXPECT_FALSE(kdx::FileExists(dir.Path("r.txt")));
  EXPECT_EQ(Kdxutil("create", {bad}), kExitUsage);
  EXPECT_EQ(Kdxutil("create", {bad, data, "--owner-file"}), kExitUsage);
  EXPECT_EQ(Kdxutil("create", {bad, data}), kExitFailure);
  EXPECT_EQ(Kdxutil("create", {bad, data, "--owner-file", dir.Path("no-such-owner-file")}),
            kExitFailure);
  EXPECT_EQ(Kdxutil("create", {bad, std::string(255, 'd')}), kExitFailure);
  // Holds for all the create calls above that name this path: neither a usage error nor a failed
  // description leaves a data file behind.
  EXPECT_FALSE(kdx::FileExists(data));
}

TEST(CliDescription, DescribeWritesTheReport) {
  kdx::TempDir dir;
  std::string report = dir.Path("people.txt");
  std::string desc = kdx::SourcePath("examples/people.desc");
  ASSERT_EQ(Kdxutil("describe", {desc, "-o", report}), kExitOk);
  std::vector<uint8_t> bytes = kdx::ReadAll(report);
  std::string text(bytes.begin(), bytes.end());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The report is read as bytes, which keeps the CR LF line ends visible to the comparison.
  EXPECT_EQ(text.rfind("File Statistics for " + desc + "\r\n", 0), 0u) << text;
  for (const char* line : {"File Version = Not Applicable\r\n", "Record Length = 100",
                           "Total Number of Keys = 2\r\n", "Total Number of Segments = 2\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// What the create call received.
struct CreateCall {
  // Counts the calls since the last reset, so that a test can tell a request that was never sent
  // from one that was refused.
  int calls = 0;
  uint16_t operation = 0;
  std::vector<uint8_t> data;
  uint32_t length = 0;
  std::string key;
  // 0xEE is neither of the key numbers the tests expect (255 and 0), so a field that no call has
  // filled cannot pass for either.
  uint8_t keyLength = 0, keyNumber = 0xEE;
  // The status the next call returns; 0 lets the create succeed. Assigning a fresh CreateCall
  // clears it too, so it has to be set after the reset.
  uint16_t answer = 0;
} g_create;

// Takes the record manager's place and creates no file. The entry is a plain function without a
// context argument, which is why the record is a global.
uint16_t RM_API ScriptedCreate(uint16_t op, void*, void* data, uint32_t* length, void* key,
                               uint8_t keyLength, uint8_t keyNumber) {
  ++g_create.calls;
  g_create.operation = op;
  g_create.length = *length;
  // Copies the bytes during the call, since the buffer belongs to the caller and the tests look at
  // it after the command has returned.
  g_create.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + *length);
  // Reads the file name up to its terminating zero: the key length passed is 255 whatever the
  // name, so it cannot serve as the name's length.
  g_create.key = static_cast<const char*>(key);
  g_create.keyLength = keyLength;
  g_create.keyNumber = keyNumber;
  return g_create.answer;
}

TEST(CliDescription, CreatePassesTheDescriptionToTheRecordManager) {
  kdx::SetRecordManagerEntry(ScriptedCreate);
  // The destructor resets the entry on every way out, including the early return of a failed
  // ASSERT; otherwise a later test in this process would still reach ScriptedCreate.
  struct Restore {
    ~Restore() { kdx::SetRecordManagerEntry(nullptr); }
  } restore;
  std::string desc = kdx::SourcePath("examples/people.desc");
  g_create = CreateCall{};
  ASSERT_EQ(Kdxutil("create", {desc, "PEOPLE.DAT"}), kExitOk);
  EXPECT_EQ(g_create.calls, 1);
  EXPECT_EQ(g_create.operation, 14);
  // The whole buffer is sent, not just the part the description fills.
  EXPECT_EQ(g_create.length, static_cast<uint32_t>(KDX_STAT_BUFFER_SIZE));
  EXPECT_EQ(g_create.key, "PEOPLE.DAT");
  EXPECT_EQ(g_create.keyLength, 255);
  EXPECT_EQ(g_create.keyNumber, 255);  // an existing file is refused
  ASSERT_EQ(g_create.data.size(), static_cast<size_t>(KDX_STAT_BUFFER_SIZE));
  const uint8_t* s = g_create.data.data();
  EXPECT_EQ(kdx::GetU16(s, KDX_FS_RECORD_LENGTH), 100);
  EXPECT_EQ(kdx::GetU8(s, KDX_FS_KEY_COUNT), 2);
  // The file settings take the first 16 bytes and each segment another 16, so segment 1 starts at
  // 16 and segment 2 at 32. With two segments the layout ends at 16 + 2 * 16 = 48, and the loop
  // below wants zeros from there on.
  EXPECT_EQ(kdx::GetU16(s, 16 + KDX_SS_LENGTH), 8);
  EXPECT_EQ(kdx::GetU16(s, 32 + KDX_SS_POSITION), 9);
  EXPECT_EQ(kdx::GetU8(s, KDX_FS_FILE_VERSION), 0);  // the buffer starts zeroed
  for (size_t i = 48; i < g_create.data.size(); ++i) ASSERT_EQ(s[i], 0) << i;

  g_create = CreateCall{};
  g_create.answer = 59;  // the file exists
  EXPECT_EQ(Kdxutil("create", {desc, "PEOPLE.DAT"}), kExitFailure);
  g_create = CreateCall{};
  ASSERT_EQ(Kdxutil("create", {desc, "PEOPLE.DAT", "--force"}), kExitOk);
  EXPECT_EQ(g_create.keyNumber, 0);  // replaces it
  g_create = CreateCall{};
  kdx::TempDir dir;
  std::string bad = dir.Path("bad.desc");
  kdx::WriteAll(bad, "record=1");
  // An early end is a complete description; one that fails is not sent.
  EXPECT_EQ(Kdxutil("create", {bad, "X.DAT"}), kExitOk);
  kdx::WriteAll(bad, "record=1 variable=maybe");
  EXPECT_EQ(Kdxutil("create", {bad, "X.DAT"}), kExitFailure);
  // The record was not cleared between the two creates, so the count of 1 belongs to the
  // early-ending description; the malformed one added nothing.
  EXPECT_EQ(g_create.calls, 1);
}

TEST(CliDescription, CreateWithAnOwnerSendsTheOwnerAreaThenTheLayout) {
  kdx::SetRecordManagerEntry(ScriptedCreate);
  struct Restore {
    ~Restore() { kdx::SetRecordManagerEntry(nullptr); }
  } restore;
  kdx::TempDir dir;
  std::string ownerFile = dir.Path("owner");
  kdx::WriteAll(ownerFile, "s3cret\n");
  std::string desc = kdx::SourcePath("examples/people.desc");
  g_create = CreateCall{};
  ASSERT_EQ(Kdxutil("create", {desc, "PEOPLE.DAT", "--owner-file", ownerFile}), kExitOk);
  EXPECT_EQ(g_create.operation, 90);
  // The owner area comes first and has a fixed 9 bytes, room for 8 characters and a zero. The
  // layout follows it at offset 9, not at the start of the buffer.
  ASSERT_EQ(g_create.data.size(), static_cast<size_t>(9 + KDX_STAT_BUFFER_SIZE));
  // The six-character name is filled up with three zeros, and the line feed that ends the owner
  // file is not part of it. The length 9 is given explicitly because a string built from the
  // literal alone would stop at the first zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_create.data.data()), 9),
            std::string("s3cret\0\0\0", 9));
  EXPECT_EQ(kdx::GetU16(g_create.data.data() + 9, KDX_FS_RECORD_LENGTH), 100);
  // An owner name longer than 8 characters stops before anything is sent.
  kdx::WriteAll(ownerFile, "ninechars");
  g_create = CreateCall{};
  EXPECT_EQ(Kdxutil("create", {desc, "PEOPLE.DAT", "--owner-file", ownerFile}), kExitFailure);
  EXPECT_EQ(g_create.calls, 0);
}

// A description error names the line and column, the token as written and
// what was expected there; the codes follow.
TEST(CliDescription, ErrorsSayWhereAndWhatWasExpected) {
  const std::string head = "record=12 variable=n key=1 page=1024\n";
  // The columns wanted below follow from this text. It is 57 characters long with type= at column
  // 47, so after " null=y " the next item stands at column 66. Changing its length moves those
  // numbers.
  const std::string seg = "position=1 length=8 duplicates=n modifiable=n type=string";
  struct Case {
    std::string text;
    // What follows the file name in the error line. It may be just the beginning of the message,
    // since the loop compares a prefix.
    std::string says;
  } cases[] = {
      {"/* two\n lines */\n" + head + "postion=9 " + seg.substr(11) + " segment=n",
       ":4:1: \"postion=9\": unknown keyword; did you mean \"position=\"? (4004/4022)"},
      {"record=12 variable=maybe key=1 page=1024",
       ":1:11: \"variable=maybe\": variable= takes yes or no (a word starting with y or n) "
       "(4004/4048)"},
      {head + "position=1 length=8 modifiable=n duplicates=n type=string segment=n",
       ":2:21: segment 1: \"modifiable=n\": expected \"duplicates=\" here; the items of a segment "
       "stand in a fixed order: keynum=, position=, length=, duplicates=, modifiable=, type=, "
       "descending=, alternate=, caseinsensitive=, repeatdup=, manual=, null=, nullkey=, value=, "
       "segment= (4004/4013)"},
      {"record=12 variable=n key=1 page=512 compress=y\n" + seg + " segment=n",
       ":1:37: segment 1: \"compress=y\": expected \"position=\" here; the file settings stand in a "
       "fixed order: record="},
      {head + seg.substr(0, seg.size() - 6) + "nosuch segment=n",
       ":2:47: segment 1: \"type=nosuch\": unknown type name; the types are String, Integer, Float,"},
      {head + seg + " null=y segment=n",
       ":2:66: segment 1: \"segment=n\": a null key needs \"value=\" (the null byte, in hexadecimal) "
       "before \"segment=\" (4004/4017)"},
      // One segment that says another follows: the error is where the
      // second one should begin, and says why.
      {head + seg + " segment=y\n",
       ":3:1: segment 2: the description ends where this segment should begin (the segment "
       "before ends with segment=y: another segment of the same key follows) (4004/4047)"},
      // Fewer keys than key= says: the same place, the other reason.
      {"record=12 variable=n key=2 page=512\n" + seg + " segment=n\n",
       ":3:1: segment 2: the description ends where this segment should begin (key=2, but only "
       "1 key is described) (4004/4047)"},
      {"record=70000 variable=n key=0 page=1024",
       ":1:1: \"record=70000\": record= takes a number from 0 to 65535 (4004/4048)"},
      // Where the reader's own reading is the only guide: a sign is no
      // digit, the segments are read when key= is above 0 however the
      // file settings end, a country id ends at its last digit, a bad
      // second spelling fails on its value.
      {"record=-5 variable=n", ":1:1: \"record=-5\": record= has no readable value (4004/4007)"},
      {head,
       ":2:1: segment 1: the description ends where this segment should begin (key=1, but only "
       "0 keys are described) (4004/4047)"},
      {"record=12 variable=n key=2 page=1024\n" + seg +
           " alternate=y segment=n countryid=0x1F codepageid=850\n" + seg + " segment=n",
       ":2:92: segment 1: \"x1F\": a country ID needs \"codepageid=\" after it (4004/4020)"},
      {head + seg + " alternate=y segment=n\ncountryid= codepageid=850",
       ":3:1: segment 1: \"countryid=\": ACS: a code page ID without a country ID (4004/4019)"},
      {"record=1 variable=n key=0 page=512 huge=y vats=x",
       ":1:43: \"vats=x\": vats= takes yes or no (a word starting with y or n) (4004/4048)"},
  };
  kdx::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::string desc = dir.Path("bad.desc");
    kdx::WriteAll(desc, c.text);
    CliRun r = RunCaptured("describe", {desc});
    EXPECT_EQ(r.exit, kExitFailure);
    EXPECT_EQ(r.err.find("kdxutil describe: " + desc + c.says), 0u) << r.err;
  }
  // An ACS file that cannot be opened is named, with where it was looked for.
  std::string desc = dir.Path("acs.desc");
  kdx::WriteAll(desc, head + seg + " alternate=y segment=n name=nosuch.acs\n");
  CliRun r = RunCaptured("describe", {desc});
  EXPECT_EQ(r.exit, kExitFailure);
  // In the 57-character segment line, " alternate=y segment=n " runs to column 80, which puts
  // name= at 81. The directory after "in " depends on the machine, so the text is searched for
  // without it.
  EXPECT_NE(r.err.find(":2:81: segment 1: \"name=nosuch.acs\": cannot open or read the ACS file "
                       "NOSUCH.ACS in "),
            std::string::npos)
      << r.err;
  // The clause named is the one whose file failed, with the name in full,
  // however long, and wherever the name stands after "name=".
  kdx::WriteAll(desc, "record=12 variable=n key=2 page=1024\n" + seg +
                          " alternate=y segment=n name= " + std::string(60, 'n') + ".acs\n" + seg +
                          " alternate=y segment=n name=casefold.acs\n");
  r = RunCaptured("describe", {desc});
  EXPECT_EQ(r.exit, kExitFailure);
  EXPECT_NE(r.err.find(":2:81: segment 1: \"name=\": cannot open or read the ACS file " +
                       std::string(60, 'N') + ".ACS in "),
            std::string::npos)
      << r.err;
}

// describe warns about what the reader passes over and about a layout our
// record manager would refuse; --strict refuses the description then.
TEST(CliDescription, DescribeWarnsAndStrictRefuses) {
  kdx::TempDir dir;
  std::string desc = dir.Path("w.desc");
  // The extra x moves type= from column 47 to 48. With key=1 the description is complete after the
  // first segment, so the third line is passed over with a warning and is no error.
  kdx::WriteAll(desc,
                "record=20 variable=n key=1 page=1024\n"
                "position=1 length=8x duplicates=n modifiable=n type=datum segment=n\n"
                "position=9 length=4 duplicates=y modifiable=n type=string segment=n\n");
  CliRun r = RunCaptured("describe", {desc});
  EXPECT_EQ(r.exit, kExitOk) << r.err;
  EXPECT_EQ(r.err,
            "kdxutil describe: " + desc + ":2:12: segment 1: warning: \"length=8x\": the text after "
            "the number is ignored (read as length=8)\n"
            "kdxutil describe: " + desc + ":2:48: segment 1: warning: \"type=datum\": read as type "
            "Date by its first three letters only\n"
            "kdxutil describe: " + desc + ":3:1: warning: \"position=9\": the text from here on is not "
            "read (the description ended after its one key (key=1))\n");
  // The same description succeeded above without --strict, so the warnings alone turn the exit
  // code into a failure.
  EXPECT_EQ(RunCaptured("describe", {"--strict", desc}).exit, kExitFailure);

  // An item the file settings pass over for want of a value ends them: with
  // key=0 the rest is not read.
  kdx::WriteAll(desc, "record=1 variable=n key=0 page=512 huge=y vats=\n");
  r = RunCaptured("describe", {desc});
  EXPECT_EQ(r.exit, kExitOk) << r.err;
  EXPECT_EQ(r.err, "kdxutil describe: " + desc + ":1:43: warning: \"vats=\": the text from here on "
                   "is not read (the description ended after its file settings (key=0))\n");

  // Well-formed, but a record of 2000 bytes cannot fit a page of 512. The warning concerns the
  // layout as a whole, so it carries the file name without a line or column.
  kdx::WriteAll(desc, "record=2000 variable=n key=1 page=512\n"
                      "position=1 length=8 duplicates=n modifiable=n type=string segment=n\n");
  r = RunCaptured("describe", {desc, "--strict"});
  EXPECT_EQ(r.exit, kExitFailure);
  EXPECT_NE(r.err.find(desc + ": warning: the record manager would refuse this layout: the record "
                              "length does not fit a page: give a larger page size or a shorter "
                              "record (record length 2000, page size 512) (status 28)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 warning with --strict: the description is refused"), std::string::npos);
}

}  // namespace
}  // namespace kdxutil
