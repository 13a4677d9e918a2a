// CheckPointer and CheckedLength: codes, flag order, and the length count
// that cannot wrap.
#include <gtest/gtest.h>

#include <string>

#include "frame/check.h"

namespace kdx {
namespace {

// Flags 0, 4 and 0x8001 give code 8 for null and valid pointers alike; bit 0 in 0x8001 does not
// make up for the high bit. Null gives code 2 only with flags 1 to 3.
TEST(CheckPointer, FlagsAreExaminedBeforeThePointer) {
  int x = 0;
  struct Case {
    const void* p;
    uint16_t flags;
    int code;
  } cases[] = {
      {nullptr, 4, 8}, {&x, 4, 8},   {nullptr, 0, 8}, {&x, 0, 8},     {&x, 0x8001, 8},
      {nullptr, 3, 2}, {nullptr, 1, 2}, {nullptr, 2, 2}, {&x, 1, 0}, {&x, 2, 0}, {&x, 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckPointer(c.p, 0, c.flags), c.code) << "flags " << c.flags;
}

TEST(CheckedLength, CountsAndStoresOnlyThroughAValidLengthPointer) {
  // 777 is a marker: finding it again after codes 2 and 8 shows that a failed check leaves the
  // length alone.
  uint16_t n = 777;
  EXPECT_EQ(CheckedLength("abcdef", kAccessRead, &n), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(CheckedLength("", kAccessRead, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(CheckedLength("abc", kAccessRead, nullptr), 0);  // check alone
  n = 777;
  EXPECT_EQ(CheckedLength(nullptr, kAccessRead, &n), 2);
  EXPECT_EQ(n, 777);
  EXPECT_EQ(CheckedLength("abc", 0, &n), 8);
  EXPECT_EQ(n, 777);
}

TEST(CheckedLength, LongStringsSaturateAndNeverPassALimit) {
  // 65536 + 3 would wrap to 3 in 16 bits and pass both limits below; the count stops at 65535
  // instead.
  for (size_t len : {254u, 255u, 65535u, 65536u, 65536u + 3u, 200000u}) {
    std::string s(len, 'x');
    uint16_t n = 0;
    ASSERT_EQ(CheckedLength(s.c_str(), kAccessRead, &n), 0);
    EXPECT_EQ(n, len > 65535 ? 65535 : len) << len;
    EXPECT_EQ(RequiredNameFits(s.c_str(), 254), len <= 254) << len;
    EXPECT_FALSE(OptionalNameFits(s.c_str(), 8)) << len;
  }
  // A null optional name counts as omitted and fits; a required one does not.
  EXPECT_TRUE(OptionalNameFits(nullptr, 8));
  EXPECT_FALSE(RequiredNameFits(nullptr, 254));
  EXPECT_TRUE(OptionalNameFits("12345678", 8));
  EXPECT_FALSE(OptionalNameFits("123456789", 8));
}

}  // namespace
}  // namespace kdx
