// The statistics report: whole reports compared byte for byte with the
// expected files under tests/data/report, and every way the operation can
// fail, with what it leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "frame/heap_fault.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "stat_builder.h"
#include "test_support.h"

namespace kdx {
namespace {

using namespace fixture;

// Runs StatToReport on statistics buffers made in memory and checks the result, the detail and the
// text file left on disk. Report makes the call, Lines and Contains pick the written file apart,
// and ExpectNothingTracked checks that no tracked memory stays behind. Tests write into a TempDir
// of their own, apart from the one that writes to a device. The heap fault is state shared by the
// whole process, so the test that arms it must disarm it again before going on.
struct Outcome {
  uint16_t result;
  int32_t detail;
};

Outcome Report(const std::vector<uint8_t>& stat, const char* dataFileName,
               const std::string& reportFile) {
  // Filled with a pattern beforehand, so a detail of 0 proves that the operation wrote it.
  int32_t status = 0x5A5A5A5A;
  uint16_t result = StatToReport(stat.data(), dataFileName, reportFile.c_str(), &status);
  return {result, status};
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The report's lines without their CR LF ends.
std::vector<std::string> Lines(const std::string& path) {
  std::string text = Text(ReadAll(path));
  std::vector<std::string> lines;
  size_t start = 0;
  // start moves past each CR LF, so it equals the text's size only when the last line is ended
  // too. An empty file gives no lines and passes.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// Asks for the tracker's table to be gone as well as for a count of zero, since the table is
// itself an allocation that could be left behind.
void ExpectNothingTracked() {
  TrackerState s = TrackerSnapshot();
  EXPECT_FALSE(s.hasTable);
  EXPECT_EQ(s.inUse, 0u);
}

// Short names keep each segment of the tables below on one row; a segment's flags are an OR of
// these.
constexpr uint16_t D = KDX_KF_DUPLICATES, M = KDX_KF_MODIFIABLE, B = KDX_KF_BINARY,
                   L = KDX_KF_NULL_ALL, SEG = KDX_KF_SEGMENTED, ALT = KDX_KF_ALTERNATE,
                   DESC = KDX_KF_DESCENDING, R = KDX_KF_REPEAT_DUPLICATES,
                   EXT = KDX_KF_EXTENDED_TYPE, A = KDX_KF_NULL_ANY,
                   I = KDX_KF_CASE_OR_ACS_NUMBER;

// dataFileName may be null, which stands for a report without a data file name.
struct Fixture {
  const char* expected;  // under tests/data/report
  const char* dataFileName;
  std::vector<uint8_t> stat;
};

// Each buffer is paired with the report expected from it. The values 4000000000 and 4294967295 lie
// above the signed 32-bit range, so they bring out a count printed as signed. A change to the
// report's layout needs the files under tests/data/report changed with it.
std::vector<Fixture> Fixtures() {
  std::vector<Fixture> f;
  // Preallocation, key-only and balanced, and no keys at all.
  f.push_back({"no_keys.txt", "EMPTY.DAT",
               Build({100, 512, 0x60, 0, KDX_FF_PREALLOCATE | KDX_FF_KEY_ONLY | KDX_FF_BALANCED,
                      3, 12},
                     {})});
  // Before version 6.0, fixed-length records, no data file name.
  f.push_back({"old_version.txt", nullptr,
               Build({60, 1024, 0x55, 4000000000u, 0, 7, 0},
                     {{1, 8, R | M | D, 3999, 0, 0, 0, 0}, {9, 4, R | B, 12, 0, 0, 1, 0}})});
  // Version not applicable, variable records with everything.
  f.push_back({"variable.txt", "VAR.DAT",
               Build({200, 4096, 0xFF, 1,
                      KDX_FF_VARIABLE | KDX_FF_TRUNCATE | KDX_FF_COMPRESS | KDX_FF_THRESHOLD_10 |
                          KDX_FF_THRESHOLD_20 | KDX_FF_VATS,
                      0, 5},
                     {{1, 2, SEG | R | D, 1, 0, 0, 3, 0}, {3, 2, R, 0, 0, 0, 3, 0}})});
  // Every flag letter, the null column variants, the type column.
  f.push_back({"flags.txt", "FLAGS.DAT",
               Build({120, 2048, 0x60, 10, 0, 0, 0},
                     {{1, 10, SEG | DESC | M | D, 10, 0, 0, 0, 0},
                      {11, 4, SEG | R | D | EXT, 9, 1, 0, 0, 0},
                      {15, 2, D | B | L, 8, 0, 0x20, 0, 0},
                      {17, 20, I | R | A | EXT, 7, 12, 0x00, 1, 0},
                      {65535, 65535, L | A | EXT, 4294967295u, 200, 0xAB, 118, 0},
                      {37, 1, SEG | EXT, 0, 18, 0, 255, 0},
                      {38, 4, EXT, 0, 15, 0, 255, 0}})});
  // ACS kinds, used by several keys in no particular order, one number
  // beyond any definition, one named without its number flag (ACS 0).
  f.push_back({"acs.txt", "ACS.DAT",
               Build({64, 1024, 0x60, 2, 0, 0, 0},
                     {{1, 8, ALT | I, 5, 0, 0, 0, 3},
                      {9, 8, ALT | D, 4, 0, 0, 1, 9},
                      {17, 2, SEG | ALT | I, 3, 0, 0, 2, 1},
                      {19, 2, ALT | I, 2, 0, 0, 2, 1},
                      {21, 4, ALT | I, 1, 0, 0, 3, 4},
                      {25, 4, ALT | I | DESC, 0, 0, 0, 4, 3},
                      {29, 4, ALT | I, 0, 0, 0, 5, 200},
                      {33, 4, ALT | I | M, 0, 0, 0, 6, 2},
                      {37, 4, I, 0, 0, 0, 7, 0}},
                     {TableAcs("ACSNAME8"), InternationalAcs(49, 850), Acs(KDX_ACS_SIZE, 0x7F),
                      InternationalAcs(65535, 1252), TableAcs("lower\0xy")})});
  return f;
}

TEST(Report, WholeReportsMatchTheExpectedFiles) {
  TempDir dir;
  for (const Fixture& f : Fixtures()) {
    // The same name serves for the output in the temporary directory and for the expected file in
    // the source tree.
    std::string path = dir.Path(f.expected);
    WriteAll(path, std::string(5000, 'x'));  // an existing file is truncated
    Outcome o = Report(f.stat, f.dataFileName, path);
    EXPECT_EQ(o.result, KDX_OK) << f.expected;
    EXPECT_EQ(o.detail, 0) << f.expected;
    EXPECT_EQ(Text(ReadAll(path)), Text(ReadAll(SourcePath(std::string("tests/data/report/") +
                                                           f.expected))))
        << f.expected;
    ExpectNothingTracked();
  }
}

TEST(Report, FileSectionLinesFollowTheFlagsAndTheVersion) {
  // Both lines can be expected to end in No because no case sets the flag for either feature; the
  // cases only decide whether the line appears at all.
  const char* vats = "   Variable-Tail Allocation Tables = No";
  const char* blanks = "   Blank Truncation = No";
  // The threshold line needs variable records or compression: 5% with no threshold flag, 10% or
  // 20% with one, 30% with both. Threshold flags alone print nothing. The blank truncation line
  // follows the variable flag, while the allocation table line also needs a version of at least
  // 6.0, so 0x55 lacks it.
  struct Case {
    uint8_t version;
    uint16_t flags;
    const char* threshold;  // null: no threshold line
    bool vatsLine, blanksLine;
  } cases[] = {
      {0x60, KDX_FF_VARIABLE, "Free Space Threshold = 5%", true, true},
      {0x60, KDX_FF_VARIABLE | KDX_FF_THRESHOLD_10, "Free Space Threshold = 10%", true, true},
      {0x60, KDX_FF_COMPRESS | KDX_FF_THRESHOLD_20, "Free Space Threshold = 20%", false, false},
      {0x55, KDX_FF_VARIABLE | KDX_FF_THRESHOLD_10 | KDX_FF_THRESHOLD_20,
       "Free Space Threshold = 30%", false, true},
      {0x60, KDX_FF_THRESHOLD_10 | KDX_FF_THRESHOLD_20, nullptr, false, false},
  };
  TempDir dir;
  std::string path = dir.Path("r.txt");
  for (const Case& c : cases) {
    Outcome o = Report(Build({10, 512, c.version, 0, c.flags, 0, 0}, {}), "F", path);
    ASSERT_EQ(o.result, KDX_OK);
    std::vector<std::string> lines = Lines(path);
    bool anyThreshold = false;
    // rfind with position 0 is a test for how the line starts, so a threshold line with any
    // percentage counts. Without this a case that expects none could not fail.
    for (const std::string& l : lines) anyThreshold |= l.rfind("Free Space Threshold", 0) == 0;
    EXPECT_EQ(anyThreshold, c.threshold != nullptr) << c.flags;
    if (c.threshold) {
      EXPECT_TRUE(Contains(lines, c.threshold)) << c.flags;
    }
    EXPECT_EQ(Contains(lines, vats), c.vatsLine) << c.flags;
    EXPECT_EQ(Contains(lines, blanks), c.blanksLine) << c.flags;
  }
}

TEST(Report, VersionText) {
  // The high digit is the major version and the low one the first decimal: 0x61 is 6.10 and 0x95
  // is 9.50. 0x5F is the last value below the 6.00 limit, and 0xFF has a text of its own instead
  // of being read as a number.
  struct Case {
    uint8_t version;
    const char* line;
  } cases[] = {
      {0x60, "File Version = 6.00"},      {0x61, "File Version = 6.10"},
      {0x95, "File Version = 9.50"},      {0x5F, "File Version = Prior to version 6.00"},
      {0x00, "File Version = Prior to version 6.00"}, {0xFF, "File Version = Not Applicable"},
  };
  TempDir dir;
  std::string path = dir.Path("r.txt");
  for (const Case& c : cases) {
    ASSERT_EQ(Report(Build({10, 512, c.version, 0, 0, 0, 0}, {}), "F", path).result, KDX_OK);
    // The version is the third line of the report. at() throws when the report is shorter, which
    // fails the test instead of reading past the vector.
    EXPECT_EQ(Lines(path).at(2), c.line);
  }
}

// A data file name longer than the line buffer reaches the title whole.
TEST(Report, LongDataFileNameIsWrittenWhole) {
  std::string name(1000, 'n');
  TempDir dir;
  std::string path = dir.Path("r.txt");
  ASSERT_EQ(Report(Build({10, 512, 0x60, 0, 0, 0, 0}, {}), name.c_str(), path).result, KDX_OK);
  EXPECT_EQ(Lines(path).at(0), "File Statistics for " + name);
}

// One key whose segments name three different sequences: each is listed
// once, in ascending order.
TEST(Report, AcsListKeepsEveryNumberOfAKeyThatNamesSeveral) {
  // The first three segments carry SEG and the fourth does not, so all four form one key. They
  // name 2, 0, 1 and 2 again, which is neither sorted nor free of repeats.
  std::vector<uint8_t> stat = Build({10, 512, 0x60, 0, 0, 0, 0},
                                    {{1, 1, SEG | ALT | I, 0, 0, 0, 0, 2},
                                     {2, 1, SEG | ALT | I, 0, 0, 0, 0, 0},
                                     {3, 1, SEG | ALT | I, 0, 0, 0, 0, 1},
                                     {4, 1, ALT | I, 0, 0, 0, 0, 2}},
                                    {TableAcs("ZERO    "), TableAcs("ONE     "),
                                     TableAcs("TWO     ")});
  TempDir dir;
  std::string path = dir.Path("r.txt");
  ASSERT_EQ(Report(stat, "F", path).result, KDX_OK);
  std::vector<std::string> lines = Lines(path);
  // Stays empty when the heading is missing, so the comparison below fails in that case too.
  std::vector<std::string> list;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "Alternate Collating Sequence(ACS) List:")
      list.assign(lines.begin() + i + 1, lines.begin() + i + 4);
  EXPECT_EQ(list, (std::vector<std::string>{"  0 ZERO    ", "  1 ONE     ", "  2 TWO     "}));
}

// The largest buffer: 119 keys of one segment, each naming its own ACS, the
// last definition ending at byte 33455.
TEST(Report, LargestBufferStaysWithinItsBytes) {
  std::vector<Segment> segs;
  std::vector<Acs> acs;
  for (unsigned i = 0; i < KDX_MAX_KEYS; ++i) {
    // Counts down while i counts up: key 0 names sequence 118 and key 118 names 0. Every
    // definition is used once, and the order of the keys is the reverse of the order the list must
    // have.
    uint8_t n = static_cast<uint8_t>(KDX_MAX_KEYS - 1 - i);
    segs.push_back({static_cast<uint16_t>(i + 1), 1, ALT | I, i, 0, 0, static_cast<uint8_t>(i), n});
    acs.push_back(InternationalAcs(static_cast<uint16_t>(i), 437));
  }
  std::vector<uint8_t> stat = Build({200, 4096, 0x60, 0, 0, 0, 0}, segs, acs);
  // The vector is exactly as large as the buffer, with no spare bytes behind it, so this also
  // confirms that the layout built here is the largest case.
  ASSERT_EQ(stat.size(), static_cast<size_t>(KDX_STAT_BUFFER_SIZE));
  TempDir dir;
  std::string path = dir.Path("r.txt");
  Outcome o = Report(stat, "BIG.DAT", path);
  ASSERT_EQ(o.result, KDX_OK);
  std::vector<std::string> lines = Lines(path);
  EXPECT_TRUE(Contains(lines, "Total Number of Segments = 119"));
  // The last key, built with i = 118: its segment starts at position 119 with length 1, and it
  // names sequence 0.
  EXPECT_TRUE(Contains(lines, "118    1       119       1  String" + std::string(14, ' ') + "--" +
                                  std::string(15, ' ') + "118" + std::string(5, ' ') + "0"));
  EXPECT_TRUE(Contains(lines, "  0 Country ID = 0 Code Page ID = 437 "));
  EXPECT_TRUE(Contains(lines, "118 Country ID = 118 Code Page ID = 437 "));
  ExpectNothingTracked();
}

// Every segment says that another one follows, so the first key is still open when the segments
// run out and the count of two keys cannot be met. The missing file shows that this is found
// before anything is created.
TEST(Report, KeysThatNeverEndAreRefusedBeforeTheFileIsCreated) {
  std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, 0);
  PutU8(stat.data(), KDX_FS_KEY_COUNT, 2);
  PutU8(stat.data(), KDX_FS_FILE_VERSION, 0x60);
  for (unsigned i = 0; i < KDX_MAX_SEGMENTS; ++i)
    PutU16(stat.data(), KDX_FILE_SPEC_SIZE + 16 * i + KDX_SS_KEY_FLAGS, SEG);
  TempDir dir;
  std::string path = dir.Path("r.txt");
  Outcome o = Report(stat, "F", path);
  EXPECT_EQ(o.result, KDX_FAILED);
  EXPECT_EQ(o.detail, KDX_D_TOO_MANY);
  EXPECT_FALSE(FileExists(path));
  // One key ending at the 119th segment is complete.
  PutU8(stat.data(), KDX_FS_KEY_COUNT, 1);
  // Index 118 is the 119th segment. Clearing its flags ends the key there, on the last segment
  // allowed, so the same buffer is now accepted.
  PutU16(stat.data(), KDX_FILE_SPEC_SIZE + 16 * 118 + KDX_SS_KEY_FLAGS, 0);
  EXPECT_EQ(Report(stat, "F", path).result, KDX_OK);
  EXPECT_TRUE(Contains(Lines(path), "  0  119         0       0  String" + std::string(14, ' ') +
                                        "--" + std::string(17, ' ') + "0    --"));
}

TEST(Report, FailuresAfterTheChecks) {
  std::vector<uint8_t> stat = Build({10, 512, 0x60, 0, 0, 0, 0}, {{1, 1, 0, 0, 0, 0, 0, 0}});
  TempDir dir;

  // The directory does not exist, so the file cannot be created, and the operation must not create
  // the directory either.
  Outcome o = Report(stat, "F", dir.Path("no-such-dir/r.txt"));
  EXPECT_EQ(o.result, KDX_FILE_FAILED);
  EXPECT_EQ(o.detail, KDX_D_TEXT_FILE);
  EXPECT_FALSE(FileExists(dir.Path("no-such-dir")));

  // The line buffer's block, then the tracker table it needs.
  for (long n : {1L, 2L}) {
    std::string path = dir.Path("nomem.txt");
    // Armed only after the path is built, so that just the report's own work runs under the fault.
    // n picks which allocation fails.
    HeapFailAfter(n);
    o = Report(stat, "F", path);
    EXPECT_TRUE(HeapFaultFired()) << n;
    // Disarmed before the file is read back and the tracker examined, so those steps do not run
    // with a fault pending.
    HeapFailAfter(0);
    EXPECT_EQ(o.result, KDX_FILE_FAILED) << n;
    EXPECT_EQ(o.detail, KDX_D_NO_MEMORY) << n;
    EXPECT_TRUE(FileExists(path)) << n;
    // The file is created before the line buffer is allocated, so running out of memory leaves an
    // empty file behind instead of none.
    EXPECT_TRUE(ReadAll(path).empty()) << n;
    ExpectNothingTracked();
  }
}

TEST(Report, FailedWriteGives4030) {
#ifdef _WIN32
  GTEST_SKIP() << "no always-full device on Windows";
#else
  std::vector<uint8_t> stat = Build({10, 512, 0x60, 0, 0, 0, 0}, {{1, 1, 0, 0, 0, 0, 0, 0}});
  // On Linux this device opens normally and refuses every write for lack of space, so the failure
  // comes from writing and not from opening. It must give the same result and detail as a file
  // that cannot be created.
  Outcome o = Report(stat, "F", "/dev/full");
  EXPECT_EQ(o.result, KDX_FILE_FAILED);
  EXPECT_EQ(o.detail, KDX_D_TEXT_FILE);
  ExpectNothingTracked();
#endif
}

}  // namespace
}  // namespace kdx
