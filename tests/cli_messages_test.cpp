// kdxutil's messages: every code of the library's tables (which a test
// holds to the public header) and of the record manager's status table has
// its text, with kdxutil's advice where it gives one, and results map to
// the documented exit codes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/messages.h"
#include "frame/codes.h"
#include "kdxut32.h"
#include "recmgr/status_texts.h"

namespace kdxutil {
namespace {

TEST(CliMessages, EveryCodeOfTheTablesHasItsText) {
  std::set<int32_t> details;
  for (const kdx::CodeText& row : kdx::DetailCodes()) {
    details.insert(row.code);
    ASSERT_NE(DetailText(row.code), nullptr) << row.name;
    EXPECT_STREQ(DetailText(row.code), row.text) << row.name;
  }
  // Codes from 4000 to 4066 that are no detail code have no detail text.
  for (int32_t code = 4000; code <= 4066; ++code) {
    if (details.count(code) == 0) {
      EXPECT_EQ(DetailText(code), nullptr) << code;
    }
  }
  for (const kdx::CodeText& row : kdx::ResultCodes())
    EXPECT_STREQ(ResultText(static_cast<uint16_t>(row.code)), row.text) << row.name;
  for (const kdx::CodeText& row : kdx::RecordManagerStatuses())
    EXPECT_EQ(EngineStatusText(row.code).find(row.text), 0u) << row.name;
}

// kdxutil's advice follows the status's own text.
TEST(CliMessages, AdviceFollowsTheStatusText) {
  const struct {
    int32_t status;
    const char* text;
  } cases[] = {
      {2, "the file could not be read, written or closed (is the disk full, or is it a "
          "directory?)"},
      {26, "one entry of every key does not fit a page: give a larger page size"},
      {28, "the record length does not fit a page: give a larger page size or a shorter record"},
      {29, "a key does not fit a page: give a larger page size or a shorter key"},
      {46, "the file could only be opened for reading: check its permissions"},
      {51, "the data file has an owner name: give it with --owner-prompt, --owner-file or "
           "--owner-env"},
      {59, "the file exists: give --force to replace it"},
      {12, "no such data file"},
      {6, "the record manager refused the call"},    // only another engine answers it
      {107, "the record manager refused the call"},  // likewise
  };
  for (const auto& c : cases) EXPECT_EQ(EngineStatusText(c.status), c.text) << c.status;
}

TEST(CliMessages, MessagesCarryTheCodesAndExitCodesFollowTheResult) {
  EXPECT_NE(Message(4004, 4032).find("sequential file"), std::string::npos);
  EXPECT_NE(Message(4004, 4032).find("(4004/4032)"), std::string::npos);
  EXPECT_EQ(Message(4002, 12), "no such data file (4002/12)");
  EXPECT_EQ(Message(4002, 51).find("the data file has an owner name: give it with --owner-prompt"), 0u);
  EXPECT_EQ(Message(4063, 85),
            "cancelled after: the data file is in use by another process (written, created or "
            "checked there): try again when it has finished (4063/85)");
  EXPECT_EQ(Message(4002, 777), "the record manager refused the call (4002/777)");
  EXPECT_NE(Message(4002, 5).find("duplicates"), std::string::npos);
  EXPECT_EQ(ExitCodeFor(0, 0), kExitOk);
  EXPECT_EQ(ExitCodeFor(4002, 5), kExitDuplicates);
  EXPECT_EQ(ExitCodeFor(4002, 12), kExitFailure);
  EXPECT_EQ(ExitCodeFor(4000, 4006), kExitCancelled);
  EXPECT_EQ(ExitCodeFor(4063, 12), kExitCancelled);
  EXPECT_EQ(ExitCodeFor(4004, 4033), kExitFailure);
}

}  // namespace
}  // namespace kdxutil
