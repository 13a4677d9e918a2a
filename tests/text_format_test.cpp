// The report's formatter: each conversion the report uses, against the
// bytes the format means, and the bound of the buffer form.
#include <gtest/gtest.h>

#include <string>

#include "report/text_format.h"

namespace kdx {
namespace {

// Runs the report formatter over a fixed table of conversions, then over input it must refuse,
// then over a buffer too small for the result. Format is the path for good input: it appends into
// an empty 100-byte buffer, expects kOk and returns the bytes counted by length. The other two
// tests call FormatAppend directly, since they need the status or the raw bytes.
std::string Format(const char* format, FormatArgs args) {
  char bytes[100];
  TextBuffer b{bytes, sizeof bytes, 0};
  EXPECT_EQ(FormatAppend(&b, format, args), FormatStatus::kOk) << format;
  return std::string(bytes, b.length);
}

TEST(TextFormat, ConversionsOfTheReport) {
  // There is no NUL here, so the precision in %-8.8s must stop the read after eight characters.
  const char unterminated[] = {'A', 'C', 'S', 'N', 'A', 'M', 'E', '8', 'Z', 'Z'};
  struct Case {
    const char* format;
    FormatArg arg;
    const char* want;
  } cases[] = {
      {"[%-4d]", 512, "[512 ]"},
      {"[%-4d]", 65535, "[65535]"},
      {"[%-d]", 0, "[0]"},
      {"[%3d]", 7, "[  7]"},
      {"[%3d]", 255, "[255]"},
      {"[%3d]", -5, "[ -5]"},
      {"[%4d]", 65535, "[65535]"},
      {"[%10lu]", 4294967295u, "[4294967295]"},
      {"[%10lu]", 0u, "[         0]"},
      {"[%-lu]", 4000000000u, "[4000000000]"},
      {"[%3u]", 200u, "[200]"},
      {"[%02x]", 0xAB, "[ab]"},
      {"[%02x]", 0x05, "[05]"},
      {"[%-9.9s]", "Integer ", "[Integer  ]"},
      {"[%-9.9s]", "Unsigned ", "[Unsigned ]"},
      {"[%-9.9s]", "LongerThanNine", "[LongerTha]"},
      {"[%5.5s]", "<IRMD", "[<IRMD]"},
      {"[%4.4s]", "--", "[  --]"},
      {"[%-8.8s]", unterminated, "[ACSNAME8]"},
      {"[%-8.8s]", "low", "[low     ]"},
      {"[%s]", "", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, {c.arg}), c.want) << c.format;
  // The final 0 is literal text after the second conversion, so 6 and 1 give 6.10.
  EXPECT_EQ(Format("%d.%d0", {6, 1}), "6.10");
  EXPECT_EQ(Format("%d%%", {30}), "30%");
  EXPECT_EQ(Format("no conversion\n", {}), "no conversion\n");
}

TEST(TextFormat, RefusesWhatItCannotFollow) {
  char bytes[32];
  TextBuffer b{bytes, sizeof bytes, 0};
  // In turn: a missing argument, text for a number, a number for text, a null string and an
  // unknown conversion.
  EXPECT_EQ(FormatAppend(&b, "%d", {}), FormatStatus::kBadFormat);
  EXPECT_EQ(FormatAppend(&b, "%d", {"text"}), FormatStatus::kBadFormat);
  EXPECT_EQ(FormatAppend(&b, "%s", {5}), FormatStatus::kBadFormat);
  EXPECT_EQ(FormatAppend(&b, "%s", {static_cast<const char*>(nullptr)}), FormatStatus::kBadFormat);
  EXPECT_EQ(FormatAppend(&b, "%q", {5}), FormatStatus::kBadFormat);
}

TEST(TextFormat, BufferNeverWrittenBeyondItsCapacity) {
  char bytes[12];
  for (char& c : bytes) c = '#';
  // The capacity is given as 8 of 12 bytes, so the last four # marks reveal any write past it.
  TextBuffer b{bytes, 8, 0};
  EXPECT_EQ(FormatAppend(&b, "%-20s|%10lu", {"abc", 1u}), FormatStatus::kOk);
  // The full text would take 20 + 1 + 10 = 31 characters; seven fit, because the eighth byte holds
  // the NUL. Truncation still reports kOk.
  EXPECT_EQ(b.length, 7u);
  EXPECT_EQ(std::string(bytes, 8), std::string("abc    \0", 8));
  EXPECT_EQ(FormatAppend(&b, "more", {}), FormatStatus::kOk);  // full: nothing added
  EXPECT_EQ(b.length, 7u);
  EXPECT_EQ(std::string(bytes + 8, 4), "####");
}

}  // namespace
}  // namespace kdx
