// The open with an owner name: the bytes and the length each convention
// passes, and that a name too long for the owner area never opens a file
// whose owner name is its first 8 characters.
#include <gtest/gtest.h>

#include <string>

#include "fake_engine.h"
#include "recmgr/owner_name.h"

namespace kdx {
namespace {

TEST(OwnerName, OpenPassesTheNameAsEachConventionSays) {
  struct Case {
    const char* name;
    const char* owner;
    OwnerLength length;
    uint32_t lengthIn;
    std::string head;  // the data buffer's first lengthIn bytes (one for a length of 0)
  } cases[] = {
      {"area", "secret", OwnerLength::kArea, 9, std::string("secret\0\0\0", 9)},
      {"area of eight", "12345678", OwnerLength::kArea, 9, std::string("12345678\0", 9)},
      {"empty area", nullptr, OwnerLength::kArea, 9, std::string(9, '\0')},
      {"characters", "secret", OwnerLength::kCharacters, 6, "secret"},
      {"no characters", nullptr, OwnerLength::kCharacters, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine;
    engine.AddFile("data.dat").owner = c.owner ? c.owner : "";
    uint8_t block[RM_POSITION_BLOCK_SIZE] = {};
    char key[RM_KEY_BUFFER_SIZE] = "data.dat";
    EXPECT_EQ(OpenDataFile(block, key, c.owner, -1, c.length), RM_STATUS_OK);
    ASSERT_EQ(engine.calls().size(), 1u);
    const FakeCall& call = engine.calls()[0];
    EXPECT_EQ(call.op, RM_OP_OPEN);
    EXPECT_EQ(call.keyNumber, 255);
    EXPECT_EQ(call.key, "data.dat");
    EXPECT_EQ(call.lengthIn, c.lengthIn);
    EXPECT_FALSE(call.dataNull);
    EXPECT_EQ(std::string(call.dataHead.begin(), call.dataHead.end()), c.head);
  }
}

TEST(OwnerName, ANameLongerThanTheAreaIsNotCutToItsFirstEightCharacters) {
  FakeEngine engine;
  engine.AddFile("data.dat").owner = "12345678";
  uint8_t block[RM_POSITION_BLOCK_SIZE] = {};
  char key[RM_KEY_BUFFER_SIZE] = "data.dat";
  EXPECT_EQ(OpenDataFile(block, key, "123456789", 0), RM_STATUS_OWNER_MISMATCH);
  ASSERT_EQ(engine.calls().size(), 1u);
  EXPECT_EQ(engine.calls()[0].lengthIn, 9u);
  EXPECT_EQ(std::string(engine.calls()[0].dataHead.begin(), engine.calls()[0].dataHead.end()),
            "123456789");
}

}  // namespace
}  // namespace kdx
