// kdxutil's create and describe commands: the error line that names the
// file, the place and the item, and the exit codes of their failure paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/description.h"
#include "cli/messages.h"
#include "cli/record_manager.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "test_support.h"

namespace kdxutil {
namespace {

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

int Kdxutil(const char* command, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return RunCommand(command, static_cast<int>(args.size()), argv.data(), Options{});
}

TEST(CliDescription, FailurePathsExitCodes) {
  kdx::TempDir dir;
  std::string bad = dir.Path("bad.desc");
  kdx::WriteAll(bad, "record=1 variable=n key=1 page=512 length=3");
  std::string missing = dir.Path("missing.desc");
  std::string data = dir.Path("out.dat");
  EXPECT_EQ(Kdxutil("describe", {}), kExitUsage);
  EXPECT_EQ(Kdxutil("describe", {bad, "-o"}), kExitUsage);
  EXPECT_EQ(Kdxutil("describe", {bad, "--bogus"}), kExitUsage);
  EXPECT_EQ(Kdxutil("describe", {bad}), kExitFailure);
  EXPECT_EQ(Kdxutil("describe", {missing, "-o", dir.Path("r.txt")}), kExitFailure);
  EXPECT_FALSE(kdx::FileExists(dir.Path("r.txt")));
  EXPECT_EQ(Kdxutil("create", {bad}), kExitUsage);
  EXPECT_EQ(Kdxutil("create", {bad, data, "--owner-file"}), kExitUsage);
  EXPECT_EQ(Kdxutil("create", {bad, data}), kExitFailure);
  EXPECT_EQ(Kdxutil("create", {bad, data, "--owner-file", dir.Path("no-such-owner-file")}),
            kExitFailure);
  EXPECT_EQ(Kdxutil("create", {bad, std::string(255, 'd')}), kExitFailure);
  EXPECT_FALSE(kdx::FileExists(data));
}

TEST(CliDescription, DescribeWritesTheReport) {
  kdx::TempDir dir;
  std::string report = dir.Path("people.txt");
  std::string desc = kdx::SourcePath("examples/people.desc");
  ASSERT_EQ(Kdxutil("describe", {desc, "-o", report}), kExitOk);
  std::vector<uint8_t> bytes = kdx::ReadAll(report);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.rfind("File Statistics for " + desc + "\r\n", 0), 0u) << text;
  for (const char* line : {"File Version = Not Applicable\r\n", "Record Length = 100",
                           "Total Number of Keys = 2\r\n", "Total Number of Segments = 2\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// What the create call received.
struct CreateCall {
  int calls = 0;
  uint16_t operation = 0;
  std::vector<uint8_t> data;
  uint32_t length = 0;
  std::string key;
  uint8_t keyLength = 0, keyNumber = 0xEE;
  uint16_t answer = 0;
} g_create;

uint16_t RM_API ScriptedCreate(uint16_t op, void*, void* data, uint32_t* length, void* key,
                               uint8_t keyLength, uint8_t keyNumber) {
  ++g_create.calls;
  g_create.operation = op;
  g_create.length = *length;
  g_create.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + *length);
  g_create.key = static_cast<const char*>(key);
  g_create.keyLength = keyLength;
  g_create.keyNumber = keyNumber;
  return g_create.answer;
}

TEST(CliDescription, CreatePassesTheDescriptionToTheRecordManager) {
  SetEngineEntry(ScriptedCreate);
  struct Restore {
    ~Restore() { SetEngineEntry(nullptr); }
  } restore;
  std::string desc = kdx::SourcePath("examples/people.desc");
  g_create = CreateCall{};
  ASSERT_EQ(Kdxutil("create", {desc, "PEOPLE.DAT"}), kExitOk);
  EXPECT_EQ(g_create.calls, 1);
  EXPECT_EQ(g_create.operation, 14);
  EXPECT_EQ(g_create.length, static_cast<uint32_t>(KDX_STAT_BUFFER_SIZE));
  EXPECT_EQ(g_create.key, "PEOPLE.DAT");
  EXPECT_EQ(g_create.keyLength, 255);
  EXPECT_EQ(g_create.keyNumber, 255);  // an existing file is refused
  ASSERT_EQ(g_create.data.size(), static_cast<size_t>(KDX_STAT_BUFFER_SIZE));
  const uint8_t* s = g_create.data.data();
  EXPECT_EQ(kdx::GetU16(s, KDX_FS_RECORD_LENGTH), 100);
  EXPECT_EQ(kdx::GetU8(s, KDX_FS_KEY_COUNT), 2);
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
  EXPECT_EQ(g_create.calls, 1);
}

TEST(CliDescription, CreateWithAnOwnerSendsTheOwnerAreaThenTheLayout) {
  SetEngineEntry(ScriptedCreate);
  struct Restore {
    ~Restore() { SetEngineEntry(nullptr); }
  } restore;
  kdx::TempDir dir;
  std::string ownerFile = dir.Path("owner");
  kdx::WriteAll(ownerFile, "s3cret\n");
  std::string desc = kdx::SourcePath("examples/people.desc");
  g_create = CreateCall{};
  ASSERT_EQ(Kdxutil("create", {desc, "PEOPLE.DAT", "--owner-file", ownerFile}), kExitOk);
  EXPECT_EQ(g_create.operation, 90);
  ASSERT_EQ(g_create.data.size(), static_cast<size_t>(9 + KDX_STAT_BUFFER_SIZE));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_create.data.data()), 9),
            std::string("s3cret\0\0\0", 9));
  EXPECT_EQ(kdx::GetU16(g_create.data.data() + 9, KDX_FS_RECORD_LENGTH), 100);
  // An owner name longer than 8 characters stops before anything is sent.
  kdx::WriteAll(ownerFile, "ninechars");
  g_create = CreateCall{};
  EXPECT_EQ(Kdxutil("create", {desc, "PEOPLE.DAT", "--owner-file", ownerFile}), kExitFailure);
  EXPECT_EQ(g_create.calls, 0);
}

}  // namespace
}  // namespace kdxutil
