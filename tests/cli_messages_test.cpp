// kdxutil's code-to-text table: every detail code of the public header has
// its own line, and results map to the documented exit codes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/messages.h"
#include "kdxut32.h"

namespace kdxutil {
namespace {

TEST(CliMessages, EveryDetailCodeHasADistinctText) {
  const int32_t details[] = {
      4006, 4007, 4008, 4009, 4010, 4011, 4012, 4013, 4014, 4015, 4017, 4018, 4019, 4020, 4022,
      4026, 4027, 4028, 4029, 4030, 4031, 4032, 4033, 4034, 4037, 4038, 4039, 4040, 4041, 4043,
      4044, 4045, 4046, 4047, 4048, 4049, 4050, 4051, 4052, 4053, 4056, 4058, 4059, 4060};
  std::set<std::string> seen;
  for (int32_t d : details) {
    const char* t = DetailText(d);
    ASSERT_NE(t, nullptr) << d;
    EXPECT_TRUE(seen.insert(t).second) << d;
  }
  for (int32_t unused : {4000, 4001, 4016, 4021, 4035, 4042, 4061, 4066}) EXPECT_EQ(DetailText(unused), nullptr);
}

TEST(CliMessages, MessagesCarryTheCodesAndExitCodesFollowTheResult) {
  EXPECT_NE(Message(4004, 4032).find("sequential file"), std::string::npos);
  EXPECT_NE(Message(4004, 4032).find("(4004/4032)"), std::string::npos);
  EXPECT_EQ(Message(4002, 12), "no such data file (4002/12)");
  EXPECT_EQ(Message(4002, 51).find("the data file has an owner name: give it with --owner-prompt"), 0u);
  EXPECT_EQ(Message(4063, 85), "cancelled after: the data file is in use by another process (4063/85)");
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
