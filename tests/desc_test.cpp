// The description reader: the syntax rules as a table of texts with their
// result, detail and error segment, and whole fixtures whose statistics
// buffer, comment text and ACS source list are checked byte for byte
// against buffers prefilled with a pattern. Every read is made twice, by
// the exported path and with diagnostics, which must not differ in any
// byte, code or allocation; what the diagnostics say is checked on its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desc/diagnostics.h"
#include "desc/keywords.h"
#include "frame/bytes.h"
#include "frame/heap_fault.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "stat/statbuf.h"
#include "test_support.h"

namespace kdx {
namespace {

// As a prefill this byte also stands for a real value in fields the description leaves unset. A
// key count left at 0xA5 reads as 165 keys, so a description that stops before key= still sends
// the reader on to the segment group.
constexpr uint8_t kPattern = 0xA5;
// No case expects segment 99, so finding it after a call means the reader did not write the error
// segment at all.
constexpr int16_t kUntouchedSegment = 99;

// Holds all a read can hand back, so that two reads can be compared field by field. The three
// vectors are full-size output buffers, including the bytes the reader left alone.
struct Outcome {
  uint16_t result = 0;
  int32_t detail = 0;
  int16_t errorSegment = kUntouchedSegment;
  std::vector<uint8_t> stat;
  std::vector<uint8_t> comment;
  std::vector<uint8_t> sources;
  long allocations = 0;  // heap allocations the read made
};

// Reads the description file `path`: through the exported path, or with
// `diagnostics` when it is given.
Outcome ReadFile(const std::string& path, uint16_t layout, uint8_t fill,
                 DescDiagnostics* diagnostics) {
  // The buffers are filled before the heap counter is touched and the count is taken straight
  // after the call. That keeps the allocations of the Outcome itself out of the number that Read
  // compares between the two paths.
  Outcome o;
  o.stat.assign(KDX_STAT_BUFFER_SIZE, fill);
  o.comment.assign(KDX_COMMENT_BUFFER_SIZE, kPattern);
  o.sources.assign(KDX_ACS_SOURCES_SIZE, kPattern);
  // The reader takes the comment as char, while the tests compare it as bytes next to the other
  // two buffers.
  char* comment = reinterpret_cast<char*>(o.comment.data());
  // Zero arms no failure, so a fault left over from another test cannot hit this read.
  HeapFailAfter(0);
  o.result = diagnostics == nullptr
                 ? DescToStat(o.stat.data(), comment, o.sources.data(), path.c_str(), layout,
                              &o.errorSegment, &o.detail)
                 : DescToStatDiagnosed(o.stat.data(), comment, o.sources.data(), path.c_str(),
                                       layout, &o.errorSegment, &o.detail, diagnostics);
  o.allocations = HeapAllocationCount();
  return o;
}

// Reads `text` as a description file. `fill` prefills the statistics
// buffer; the comment and source buffers are always prefilled with the
// pattern. The same read with diagnostics gives the same outcome, and
// `diagnostics` (when given) receives what it found.
Outcome Read(const std::string& text, uint16_t layout, uint8_t fill = 0,
             DescDiagnostics* diagnostics = nullptr) {
  TempDir dir;
  std::string path = dir.Path("test.desc");
  WriteAll(path, text);
  // Both reads use the same file and the same fill. A difference between the two outcomes can
  // therefore only come from passing diagnostics.
  Outcome o = ReadFile(path, layout, fill, nullptr);
  auto found = std::make_unique<DescDiagnostics>();
  Outcome d = ReadFile(path, layout, fill, found.get());
  // These have to be EXPECT checks: the ASSERT forms return without a value, which does not
  // compile in a function that returns an Outcome. A mismatch is reported and the caller still
  // gets its result to check.
  EXPECT_EQ(d.result, o.result);
  EXPECT_EQ(d.detail, o.detail);
  EXPECT_EQ(d.errorSegment, o.errorSegment);
  EXPECT_TRUE(d.stat == o.stat);
  EXPECT_TRUE(d.comment == o.comment);
  EXPECT_TRUE(d.sources == o.sources);
  EXPECT_EQ(d.allocations, o.allocations);
  // The notes come from the second read while the returned outcome is that of the exported path.
  // The checks above are what allow a caller to use the two together.
  if (diagnostics != nullptr) *diagnostics = *found;
  return o;
}

// An ACS file in the working directory. Named in uppercase, because the
// reader opens the uppercased name the description gives.
class AcsFile {
 public:
  // Byte i is i * 7 + 3 cut to eight bits: byte 1 is 10, byte 36 is 255 and byte 37 wraps from 262
  // to 6. As 7 is odd, the sequence repeats only after 256 bytes, so a table copied from a wrong
  // offset shows up in a byte comparison.
  AcsFile(const std::string& name, size_t size) : name_(name) {
    bytes_.resize(size);
    for (size_t i = 0; i < size; ++i) bytes_[i] = static_cast<uint8_t>(i * 7 + 3);
    // The first byte of a definition tells its kind, so the generated 3 is replaced by the mark
    // for a table. The size check keeps an empty file from being indexed.
    if (size > 0) bytes_[0] = KDX_ACS_KIND_TABLE;
    WriteAll(name_, bytes_);
  }
  // The file lives in the working directory, not in a TempDir, so it has to be removed here. The
  // object must stay in scope until the last read that names the file.
  ~AcsFile() { std::remove(name_.c_str()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::string name_;
  std::vector<uint8_t> bytes_;
};

// This text is 39 characters long with its closing space, so whatever follows it starts at column
// 40. The diagnostics cases count on that, so a change to any of these building blocks shifts
// their expected columns.
const std::string kFile1 = "record=100 variable=no key=1 page=1024 ";
const std::string kFile2 = "record=100 variable=no key=2 page=1024 ";
// A segment up to and including its type, 58 characters long. It is not complete until a segment=
// item follows, which is why a text that ends here fails with 4047.
const std::string kSeg = "position=1 length=8 duplicates=n modifiable=n type=string ";
// This and the next constant are built from kSeg when the program starts, in the order they are
// written, so they must stay below it. The text is 68 characters long.
const std::string kLast = kSeg + "segment=n ";
// A last segment that asks for an ACS without naming one. The segment stays pending until a clause
// gives it an ACS, either right behind it or later in the text. It is 80 characters long, so a
// clause behind it starts at column 81.
const std::string kAlt = kSeg + "alternate=y segment=n ";

struct SyntaxCase {
  const char* what;
  // A string object and not a char pointer, because one case holds a NUL in the middle. That case
  // passes its length of 29 explicitly, since the constructor would otherwise stop at the NUL and
  // the rest would not reach the file.
  std::string text;
  // With 1 the text starts with the file-level items and the first segment is written at offset
  // 16. With 2 the text describes the segments of a single key, written from offset 0, and at
  // least one segment is required: an empty text succeeds with 1 and fails with 2.
  uint16_t layout;
  uint16_t result;
  int32_t detail;
  // The value tells how far the reader got: -2 after success, -1 for a failure in the leading
  // comment, 0 in the file-level group, otherwise the number of a segment counted from 1.
  int16_t errorSegment;
};

// Neighbouring rows often differ in one item to pin down a border. With compress=y after page=512
// the file group ends: key=1 makes the reader want position= there and fail with 4011, while key=0
// leaves nothing more to read and succeeds. In the same way an ACS name of 257 characters is
// refused with 4048, and one of 256 gets as far as looking for the file and fails with 4050.
TEST(DescSyntax, Table) {
  // Items are taken in a fixed order, and an optional one whose value has no digits counts as
  // absent: fthreshold=x succeeds, while fthreshold=15 has a number and is refused. A pending
  // alternate segment fails with 4046 when the text ends without a clause, and the same text with
  // a country and code page behind it succeeds.
  const SyntaxCase cases[] = {
      // Whole inputs and the leading comment.
      {"empty file", "", 1, 0, 0, -2},
      {"whitespace only", " \t\r\n\v\f ", 1, 0, 0, -2},
      {"comment only", "/* just a note */", 1, 0, 0, -2},
      {"empty file, one key", "", 2, 4004, 4047, 1},
      {"empty comment", "/**/" + kFile1 + kLast, 1, 0, 0, -2},
      {"comment start glued to text", "/*x*/" + kFile1 + kLast, 1, 0, 0, -2},
      {"second comment is a token", "/* a */ /* b */ record=10", 1, 4004, 4007, 0},
      {"unclosed comment", "/* never closed " + kFile1, 1, 4004, 4045, -1},
      {"slash alone is no comment", "/ * x */", 1, 4004, 4007, 0},
      {"Ctrl-Z ends the input", "record=100 variable=no \x1a key=1 page=1024", 1, 0, 0, -2},
      {"Ctrl-Z in a segment", kFile1 + "position=1\x1a", 1, 4004, 4012, 1},
      {"NUL ends the input", std::string("record=100 variable=no \0key=1", 29), 1, 0, 0, -2},
      // The file-level group.
      {"complete, no keys", "record=100 variable=no key=0 page=1024", 1, 0, 0, -2},
      {"with allocation", "record=100 variable=no key=0 page=1024 allocation=20", 1, 0, 0, -2},
      {"ends after record", "record=100", 1, 0, 0, -2},
      {"record missing", "variable=no key=0 page=512", 1, 4004, 4007, 0},
      {"record without digits", "record=x variable=no", 1, 4004, 4007, 0},
      {"record misspelt", "recrd=100 variable=no", 1, 4004, 4007, 0},
      {"variable missing", "record=100 key=0 page=512", 1, 4004, 4008, 0},
      {"variable=t", "record=100 variable=t", 1, 4004, 4048, 0},
      {"variable empty", "record=100 variable= key=0 page=512", 1, 4004, 4008, 0},
      {"no equals", "record=100 variable=no junk", 1, 4004, 4047, 0},
      {"unknown keyword", "record=100 variable=no bogus=1", 1, 4004, 4022, 0},
      {"keyword of 16 characters", "record=1 variable=n abcdefghijklmnop=1", 1, 4004, 4022, 0},
      {"empty keyword", "record=1 variable=n =1", 1, 4004, 4022, 0},
      {"key missing", "record=1 variable=n page=512", 1, 4004, 4009, 0},
      {"page missing", "record=1 variable=n key=0 allocation=3", 1, 4004, 4010, 0},
      {"out of order ends the group", "record=1 variable=n key=1 page=512 compress=y", 1, 4004,
       4011, 1},
      {"out of order, no keys", "record=1 variable=n key=0 page=512 compress=y", 1, 0, 0, -2},
      {"fthreshold=15", "record=1 variable=n key=0 page=512 fthreshold=15", 1, 4004, 4048, 0},
      {"fthreshold=x is absent", "record=1 variable=n key=0 page=512 fthreshold=x", 1, 0, 0, -2},
      {"huge and vats", "record=1 variable=n key=0 page=512 huge=y vats=n", 1, 4004, 4056, 0},
      {"huge twice", "record=1 variable=n key=0 page=512 huge=y huge=n", 1, 0, 0, -2},
      {"huge misspelt", "record=1 variable=n key=0 page=512 hugely=y", 1, 4004, 4022, 0},
      {"huge without equals", "record=1 variable=n key=0 page=512 huge", 1, 4004, 4047, 0},
      {"huge=t", "record=1 variable=n key=0 page=512 huge=t", 1, 4004, 4048, 0},
      {"data=x", "record=1 variable=n key=0 page=512 data=x", 1, 4004, 4048, 0},
      // Numbers that do not fit 16 bits are refused; those that fit read.
      {"record=65535", "record=65535 variable=n key=0 page=512", 1, 0, 0, -2},
      {"record=65536", "record=65536 variable=n key=0 page=512", 1, 4004, 4048, 0},
      {"long run of digits", "record=99999999999999999999 variable=n", 1, 4004, 4048, 0},
      {"allocation=70000", "record=1 variable=n key=0 page=512 allocation=70000", 1, 4004, 4048,
       0},
      {"signed record", "record=+100 variable=n", 1, 4004, 4007, 0},
      // The segment group.
      {"one key", kFile1 + kLast, 1, 0, 0, -2},
      {"one key, layout 2", kLast, 2, 0, 0, -2},
      {"end before position", "keynum=1", 2, 4004, 4011, 1},
      {"end after type", kSeg, 2, 4004, 4047, 1},
      {"position missing", "length=8 duplicates=n", 2, 4004, 4011, 1},
      {"length missing", "position=1 duplicates=n", 2, 4004, 4012, 1},
      {"duplicates missing", "position=1 length=8 modifiable=n", 2, 4004, 4013, 1},
      {"duplicates=maybe", "position=1 length=8 duplicates=maybe", 2, 4004, 4048, 1},
      {"modifiable missing", "position=1 length=8 duplicates=y type=int", 2, 4004, 4014, 1},
      {"type missing", "position=1 length=8 duplicates=y modifiable=y segment=n", 2, 4004, 4015,
       1},
      {"type=st", "position=1 length=8 duplicates=y modifiable=y type=st segment=n", 2, 4004,
       4049, 1},
      {"type=blob", "position=1 length=8 duplicates=y modifiable=y type=blob segment=n", 2, 4004,
       4049, 1},
      {"segment missing", kSeg + "keynum=1", 2, 4004, 4018, 1},
      {"segment=x", kSeg + "segment=x", 2, 4004, 4048, 1},
      {"flags out of order", kSeg + "alternate=n descending=y segment=n", 2, 4004, 4018, 1},
      {"null=y needs value", kSeg + "null=y segment=n", 2, 4004, 4017, 1},
      {"manual=y needs value", kSeg + "manual=y value=zz segment=n", 2, 4004, 4017, 1},
      {"null=n needs none", kSeg + "null=n segment=n", 2, 0, 0, -2},
      {"nullkey with manual", kSeg + "manual=n nullkey=anyseg value=0 segment=n", 2, 4004, 4052,
       1},
      {"nullkey=bogus", kSeg + "nullkey=bogus segment=n", 2, 4004, 4048, 1},
      {"nullkey=allsegs needs value", kSeg + "nullkey=allsegs segment=n", 2, 4004, 4017, 1},
      {"value out of range", kSeg + "value=12345 segment=n", 2, 4004, 4048, 1},
      {"second segment fails", kFile2 + kLast + "position=1 length=x", 1, 4004, 4012, 2},
      {"more keys than segments given", kFile2 + kLast, 1, 4004, 4047, 2},
      // ACS clauses.
      {"NAME= is not an ACS clause", kFile2 + kAlt + "NAME=acs.dat " + kLast, 1, 4004, 4011,
       2},
      {"codepageid alone", kFile2 + kAlt + "codepageid=850 " + kLast, 1, 4004, 4022, 2},
      {"country without code page", kFile2 + kAlt + "countryid=49 " + kLast, 1, 4004, 4020, 1},
      {"code page without country", kAlt + "countryid= codepageid=850", 2, 4004, 4019, 1},
      {"country out of range", kAlt + "countryid=40000 codepageid=1", 2, 4004, 4048, 1},
      {"negative ids", kAlt + "countryid=-1 codepageid=-32768", 2, 0, 0, -2},
      {"file ends after the country", kAlt + "countryid=49 ", 2, 4004, 4046, 1},
      {"pending, last not alternate", kFile2 + kAlt + kLast, 1, 4004, 4046, 2},
      {"pending, resolved by trailing", kFile2 + kAlt + kLast + "countryid=1 codepageid=437", 1,
       0, 0, -2},
      {"trailing country without code page", kFile2 + kAlt + kLast + "countryid=1", 1, 4004, 4046,
       2},
      {"trailing country then text", kFile2 + kAlt + kLast + "countryid=1 x", 1, 4004, 4020, 2},
      {"different ACS in one key",
       kSeg + "alternate=y segment=y countryid=1 codepageid=437 " + kSeg +
           "alternate=y segment=n countryid=2 codepageid=437",
       2, 4004, 4051, 2},
      {"missing ACS file", kAlt + "name=dt_none.acs", 2, 4003, 4050, 1},
      {"ACS name of 257 characters", kAlt + "name=" + std::string(257, 'a'), 2, 4004, 4048, 1},
      {"ACS name of 256 characters", kAlt + "name=" + std::string(256, 'a'), 2, 4003, 4050, 1},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The default fill of 0 matters to the rows that stop early. "record=100" alone succeeds
    // because the key count is still the caller's 0, so no segment is asked for.
    Outcome o = Read(c.text, c.layout);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.detail, c.detail);
    EXPECT_EQ(o.errorSegment, c.errorSegment);
  }
}

// Where the reader stopped and why, as its diagnostics say: the place's
// line and column (counted from 1, a line ending at each LF), its text as
// written, the segment, and the item that wanted the place.
TEST(DescDiagnostics, FailureNotes) {
  // Columns follow from the lengths of the shared texts. kFile2 with kLast is 39 + 68 = 107
  // characters, so the missing second segment is noted at column 108. For countryid=49x behind
  // kFile2 and kAlt, the clause starts at 120, its twelve characters are read, and the place is
  // the x at 132, in the middle of what looks like one word.
  struct Case {
    const char* what;
    std::string text;
    uint16_t layout;
    DescWhy why;
    int32_t detail;
    uint32_t line, column;
    // The segment of the note, which is kept apart from the error segment the call returns. For a
    // missing file named in a trailing clause it is 0, since that clause stands behind the
    // segments and belongs to no single one.
    int16_t segment;
    // The text keeps the case of the file, so the row with VATS=n expects capitals here and the
    // lowercase "vats" as keyword. It is also limited in length: sixty letters q come back as 49.
    // Where the input has ended it is empty.
    const char* placeText;
    const char* keyword;  // of the note's item; "" for none
  } cases[] = {
      {"misspelt keyword after a comment", "/* two\r\n lines */\r\n" + kFile1 + "\r\nPostion=1",
       1, DescWhy::kUnknownKeyword, 4022, 4, 1, 0, "Postion=1", ""},
      {"tabs count one column", "record=1\tvariable=maybe", 1, DescWhy::kYesNo, 4048, 1, 10, 0,
       "variable=maybe", "variable"},
      {"out of order", "record=1 variable=n page=512 key=1", 1, DescWhy::kOutOfOrder, 4009, 1, 21,
       0, "page=512", "key"},
      {"required item without value", "record=+5", 1, DescWhy::kNoValue, 4007, 1, 1, 0,
       "record=+5", "record"},
      {"unknown keyword in a required place", "record=1 varable=n", 1, DescWhy::kUnknownInstead,
       4008, 1, 10, 0, "varable=n", "variable"},
      {"no equals in a required place", "record=1 variable", 1, DescWhy::kExpected, 4008, 1, 10,
       0, "variable", "variable"},
      {"end where a required item stands", "position=1\n  ", 2, DescWhy::kEndsWhereRequired, 4012,
       2, 3, 1, "", "length"},
      {"end where a segment begins", kFile2 + kLast, 1, DescWhy::kEndAtSegmentStart, 4047, 1, 108,
       2, "", ""},
      {"end inside a segment", kSeg, 2, DescWhy::kEndInSegment, 4047, 1, 59, 1, "", ""},
      {"file ends after the file settings", kFile1, 1, DescWhy::kEndAtSegmentStart, 4047, 1, 40,
       1, "", ""},
      {"number too large", "record=70000", 1, DescWhy::kNumberRange, 4048, 1, 1, 0,
       "record=70000", "record"},
      {"hex too large", kSeg + "null=y value=fffff segment=n", 2, DescWhy::kNumberRange, 4048, 1,
       66, 1, "value=fffff", "value"},
      {"threshold", "record=1 variable=n key=0 page=512 fthreshold=15", 1, DescWhy::kThreshold,
       4048, 1, 36, 0, "fthreshold=15", "fthreshold"},
      {"huge and vats: the second", "record=1 variable=n key=0 page=512 huge=y VATS=n", 1,
       DescWhy::kHugeAndVats, 4056, 1, 43, 0, "VATS=n", "vats"},
      {"unknown type", "position=1 length=8 duplicates=y modifiable=y type=st", 2,
       DescWhy::kUnknownType, 4049, 1, 47, 1, "type=st", "type"},
      {"null value missing", kSeg + "null=y segment=n", 2, DescWhy::kNullValueMissing, 4017, 1, 66,
       1, "segment=n", "value"},
      {"nullkey with manual", kSeg + "manual=n nullkey=anyseg", 2, DescWhy::kNullKeyConflict,
       4052, 1, 68, 1, "nullkey=anyseg", "nullkey"},
      {"nullkey value", kSeg + "nullkey=x", 2, DescWhy::kNullKeyValue, 4048, 1, 59, 1,
       "nullkey=x", "nullkey"},
      {"second segment", kFile2 + kLast + "\nposition=1 length=x", 1, DescWhy::kNoValue, 4012, 2,
       12, 2, "length=x", "length"},
      {"a token cut at 49 characters", kFile1 + std::string(60, 'q'), 1, DescWhy::kNoEquals, 4047,
       1, 40, 0, "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", ""},
      // ACS clauses: where the reader read them, not where a token would be.
      {"country without code page", kFile2 + kAlt + "countryid=49x " + kLast, 1,
       DescWhy::kNoCodePage, 4020, 1, 132, 1, "x", ""},
      {"code page without country", kAlt + "countryid= codepageid=1", 2, DescWhy::kAcsClause,
       4019, 1, 81, 1, "countryid=", ""},
      {"ACS name too long", kAlt + "\nname=" + std::string(257, 'a'), 2, DescWhy::kAcsClause, 4048,
       2, 1, 1, "name=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ""},
      {"missing ACS file: the clause that named it", kFile2 + kAlt + "name=dt_gone.acs\n" + kAlt +
       "countryid=1 codepageid=2", 1, DescWhy::kAcsFile, 4050, 1, 120, 1, "name=dt_gone.acs", ""},
      {"missing ACS file in the trailing clause", kFile2 + kAlt + kLast + " name=dt_gone.acs", 1,
       DescWhy::kAcsFile, 4050, 1, 189, 0, "name=dt_gone.acs", ""},
  };
  // One object serves all rows. Read copies a freshly made one over it each time, so no note of an
  // earlier row can satisfy a later one.
  auto found = std::make_unique<DescDiagnostics>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Read(c.text, c.layout, 0, found.get());
    EXPECT_EQ(o.detail, c.detail);
    const DescNote& f = found->fault;
    EXPECT_EQ(f.why, c.why);
    EXPECT_EQ(f.detail, c.detail);
    EXPECT_EQ(f.place.line, c.line);
    EXPECT_EQ(f.place.column, c.column);
    EXPECT_EQ(f.segment, c.segment);
    EXPECT_STREQ(f.place.text, c.placeText);
    // An item is known only when a particular one was wanted. Without it the pointer is null, and
    // the empty string then has to match the empty keyword of the row.
    std::string keyword = f.item != nullptr ? f.item->format : "";
    // The format text goes on after the keyword, so only the part before the equals sign is
    // compared. On an empty text find gives npos and substr returns the empty string, which is
    // what the rows without an item expect.
    EXPECT_EQ(keyword.substr(0, keyword.find('=')), c.keyword);
  }
  // A failure the reader gives no place (here: after the segments) has no note.
  Read(kFile2 + kAlt + kLast, 1, 0, found.get());
  // Before this read the object still held the kAcsFile note of the last row, so kNone shows that
  // the result of this read replaced it.
  EXPECT_EQ(found->fault.why, DescWhy::kNone);
  EXPECT_EQ(found->warningCount, 0u);
}

// What the reader passes over: text after a number, a type name read by
// its first three letters, the text after the end; all of it, however many.
TEST(DescDiagnostics, Warnings) {
  // The first text holds four things to pass over, in this order: the x of record=20x, the type
  // datum, the zz of value=20zz, and the words behind the last segment. The warnings are expected
  // in that same order, each with its own reason.
  auto found = std::make_unique<DescDiagnostics>();
  Outcome o = Read("record=20x variable=n key=1 page=1024\n"
                   "position=1 length=8 duplicates=n modifiable=n type=datum null=y value=20zz "
                   "segment=n\n  more text",
                   1, 0, found.get());
  ASSERT_EQ(o.result, 0);
  // This has to stop the test on a mismatch, because the checks below index the first four
  // entries.
  ASSERT_EQ(found->warningCount, 4u);
  const DescNote* w = found->warnings;
  EXPECT_EQ(w[0].why, DescWhy::kTextAfterNumber);
  // The value is the part of the text that was used as the number, without what followed it.
  EXPECT_STREQ(w[0].value, "20");
  EXPECT_STREQ(w[0].place.text, "record=20x");
  // "datum" shares its first three letters with "date" but is not a beginning of that name, so it
  // is read as a date and noted. The number carries the type code that was chosen.
  EXPECT_EQ(w[1].why, DescWhy::kTypeByPrefix);
  EXPECT_EQ(w[1].number, KDX_TYPE_DATE);
  EXPECT_EQ(w[1].segment, 1);
  EXPECT_EQ(w[2].why, DescWhy::kTextAfterNumber);
  EXPECT_STREQ(w[2].value, "20");
  EXPECT_EQ(w[3].why, DescWhy::kNotRead);
  // The first line holds the file items, the second the segment, and the third starts with two
  // spaces, which puts "more" at column 3. One note covers everything behind the end, and its text
  // is only the first word.
  EXPECT_EQ(w[3].place.line, 3u);
  EXPECT_EQ(w[3].place.column, 3u);
  EXPECT_STREQ(w[3].place.text, "more");
  EXPECT_EQ(found->keys, 1u);

  // A name that starts the type's name, or "binary", reads without a word.
  Read("position=1 length=8 duplicates=n modifiable=n type=bin segment=y "
       "position=9 length=8 duplicates=n modifiable=n type=INTEGER segment=n",
       2, 0, found.get());
  EXPECT_EQ(found->warningCount, 0u);

  // Every segment's warnings are kept, up to 119 segments of seven each:
  // text after each number, and the one-byte fields' numbers above 255.
  std::string many = "record=1x variable=n dupkey=256x key=375x page=4096x allocation=1x "
                     "fthreshold=5x ";
  // The file items above give eight warnings: one each for record, page, allocation and
  // fthreshold, and two each for dupkey and key, whose numbers also exceed one byte. A segment
  // gives seven: two for keynum, one each for position, length and type, and two for value,
  // because 120 is hexadecimal and so is 288.
  for (int i = 0; i < 119; ++i)
    many += "keynum=257x position=1x length=1x duplicates=n modifiable=n type=datum null=y "
            "value=120x segment=n\n";
  o = Read(many + "end", 1, 0, found.get());
  ASSERT_EQ(o.result, 0);
  // That is 8 + 833 + 1 = 842, the last one being for the word "end" behind the final segment.
  EXPECT_EQ(found->warningCount, 8u + 119u * 7u + 1u);
  // Index 4 follows from the order: 0 is record, 1 and 2 are dupkey, 3 is the text after the
  // number of key and 4 its cut to one byte, where 375 - 256 leaves 119. That is also why exactly
  // 119 segments are read.
  EXPECT_EQ(found->warnings[4].why, DescWhy::kLowEightBits);  // key=375x: 119
  EXPECT_EQ(found->warnings[4].number, 119u);
  EXPECT_LE(found->warningCount, kMaxDescWarnings);
  EXPECT_EQ(found->warnings[found->warningCount - 1].place.line, 120u);
}

// The keyword check knows every keyword of the groups and the ACS clause,
// and nothing else.
TEST(DescDiagnostics, Keywords) {
  const char* const keywords[] = {
      "key", "data", "huge", "name", "null", "page", "type", "vats", "value", "record", "dupkey",
      "keynum", "length", "manual", "replace", "balance", "segment", "nullkey", "variable",
      "truncate", "compress", "position", "alternate", "usekeynum", "repeatdup", "countryid",
      "allocation", "codepageid", "fthreshold", "duplicates", "modifiable", "descending",
      "caseinsensitive"};
  // An equal count together with the loop below proves the list exact: if all of these distinct
  // words are known and the table has no more entries than that, it holds no other word. A new
  // keyword must therefore be added here as well.
  EXPECT_EQ(KeywordCount(), std::size(keywords));
  for (const char* k : keywords) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(IsKeyword(k, std::strlen(k)));
    // This check takes a whole item with its value, where IsKeyword takes a bare word and a
    // length. Zero means that the keyword is known.
    EXPECT_EQ(KeywordCheck((std::string(k) + "=1").c_str()), 0);
    // The pointer still leads to the full word, so only the length marks the end. The check passes
    // only if the length is honoured and a mere beginning such as "valu" does not count.
    EXPECT_FALSE(IsKeyword(k, std::strlen(k) - 1));
  }
  // The opposite direction: a word that begins with a keyword but goes on is not one.
  EXPECT_FALSE(IsKeyword("keys", 4));
  EXPECT_FALSE(IsKeyword("", 0));
}

// What decides is where the end mark falls. With 5117 characters both its characters lie within
// the first 5119 after the opening mark, with 5118 it straddles that border and the read is
// refused, and with 5119 it starts right behind it and is accepted. So the accepted lengths are
// not one unbroken range, and a change to the handling of the border has to keep all six rows.
TEST(DescSyntax, CommentWindow) {
  struct Case {
    size_t length;
    const char* between;  // between the text and "*/"
    uint16_t result;
    int32_t detail;
  } cases[] = {
      {5117, "", 0, 0},        {5118, "", 4004, 4045}, {5119, "", 0, 0},
      {5119, " \r\n ", 0, 0},  {5120, "", 4004, 4045}, {5119, " x", 4004, 4045},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'c');
    Outcome o = Read("/*" + text + c.between + "*/ " + kFile1 + kLast, 1);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.detail, c.detail);
    if (o.result == 0) {
      // The string is built up to the first zero byte, so this holds only if the terminator
      // follows the text directly. In the row with blanks and a line break before the mark, those
      // characters must not be part of the comment.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.comment.data())), text);
      // The low byte of the record length is enough, as 100 fits in it and the buffer was filled
      // with 0 before the read.
      EXPECT_EQ(o.stat[KDX_FS_RECORD_LENGTH], 100);  // reading went on after the mark
    } else {
      EXPECT_EQ(o.errorSegment, -1);
    }
  }
}

// The cut does not drop anything: the characters beyond the 49th start the next token. With the
// first item padded to exactly 49, the length item glued to it is read as if a space stood between
// them.
TEST(DescSyntax, LongTokenIsCutAt49) {
  // 49 characters "position=0...05", then the 11 "length=1234".
  std::string first = "position=" + std::string(39, '0') + "5";
  // The test means something only at this exact size, since one character more or less would move
  // the cut into one of the two items.
  ASSERT_EQ(first.size(), 49u);
  Outcome o = Read(first + "length=1234 duplicates=n modifiable=n type=int segment=n", 2);
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(GetU16(o.stat.data(), KDX_SS_POSITION), 5);
  EXPECT_EQ(GetU16(o.stat.data(), KDX_SS_LENGTH), 1234);
}

// The limit applies to segments and not to keys, so it is reached in two ways: 120 keys of one
// segment each, and one key of 120 segments. The description with 119 keys shows that the last
// permitted number still works.
TEST(DescSyntax, SegmentLimit) {
  std::string keys119 = "record=8 variable=n key=119 page=512 ";
  std::string keys120 = "record=8 variable=n key=120 page=512 ";
  std::string oneKey120;
  for (int i = 0; i < 119; ++i) {
    keys119 += kLast;
    keys120 += kLast;
    oneKey120 += kSeg + "segment=y ";
  }
  // The loop has added 119 segments to each text. One more makes 120, and for the single key it is
  // also the segment=n that ends the key.
  keys120 += kLast;
  oneKey120 += kLast;
  Outcome ok = Read(keys119, 1);
  EXPECT_EQ(ok.result, 0);
  EXPECT_EQ(ok.errorSegment, -2);
  for (const Outcome& o : {Read(keys120, 1), Read(oneKey120, 2)}) {
    EXPECT_EQ(o.result, 4004);
    EXPECT_EQ(o.detail, 4037);
    // The segment reported is 119, the last one there is room for, and not the 120th that did not
    // fit.
    EXPECT_EQ(o.errorSegment, 119);
  }
  // keyCount is a byte: key=300 means 44 keys.
  Outcome wrapped = Read("record=8 variable=n key=300 page=512", 1);
  // 300 - 256 = 44. No segment follows, so with 44 keys to read the same call also ends in 4047,
  // which the next line checks.
  EXPECT_EQ(wrapped.stat[KDX_FS_KEY_COUNT], 44);
  EXPECT_EQ(wrapped.detail, 4047);
}

// The file-level group's fields and flags.
TEST(DescFileGroup, ValuesAndFlags) {
  // Some flags follow from an item being there and others from its value. allocation=0 still sets
  // the preallocation flag, while dupkey=256 is cut to a byte of 0 and sets nothing. A later huge=
  // or vats= overrides an earlier one, so huge=y huge=n leaves the flag clear, and a threshold of
  // 30 is expressed by both threshold bits together.
  struct Case {
    std::string items;  // after "record=10 variable=..."
    uint16_t flags;
  } cases[] = {
      {"variable=Yes key=0 page=512", KDX_FF_VARIABLE},
      {"VARIABLE=y key=0 page=512", KDX_FF_VARIABLE},
      {"variable=n dupkey=3 truncate=y compress=YES key=0 page=512",
       KDX_FF_DUPLICATE_POINTERS | KDX_FF_TRUNCATE | KDX_FF_COMPRESS},
      {"variable=n dupkey=256 key=0 page=512", 0},
      {"variable=n key=0 page=512 allocation=0", KDX_FF_PREALLOCATE},
      {"variable=n key=0 page=512 replace=whatever data=n", KDX_FF_KEY_ONLY},
      {"variable=n key=0 page=512 data=y", 0},
      {"variable=n key=0 page=512 fthreshold=5", 0},
      {"variable=n key=0 page=512 fthreshold=10", KDX_FF_THRESHOLD_10},
      {"variable=n key=0 page=512 fthreshold=20", KDX_FF_THRESHOLD_20},
      {"variable=n key=0 page=512 fthreshold=30", KDX_FF_THRESHOLD_10 | KDX_FF_THRESHOLD_20},
      {"variable=n key=0 page=512 huge=y", KDX_FF_VATS},
      {"variable=n key=0 page=512 vats=y vats=y", KDX_FF_VATS},
      {"variable=n key=0 page=512 huge=y huge=n", 0},
      {"variable=n key=0 page=512 balance=y usekeynum=y", KDX_FF_BALANCED | KDX_FF_USE_KEY_NUMBERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    // With the pattern underneath, an exact match of the flags shows that the whole word is
    // written and no bit of the caller's survives. All rows have key=0, so no segment is needed.
    Outcome o = Read("record=10 " + c.items, 1, kPattern);
    ASSERT_EQ(o.result, 0) << o.detail;
    EXPECT_EQ(GetU16(o.stat.data(), KDX_FS_FILE_FLAGS), c.flags);
    EXPECT_EQ(o.stat[KDX_FS_RESERVED], 0);
  }
  Outcome o = Read("record=10 variable=n dupkey=258 key=0 page=4096 allocation=65535", 1, kPattern);
  // 258 - 256 = 2, as the count of duplicate pointers is one byte.
  EXPECT_EQ(o.stat[KDX_FS_DUPLICATE_POINTERS], 2);
  EXPECT_EQ(GetU16(o.stat.data(), KDX_FS_PAGE_SIZE), 4096);
  EXPECT_EQ(GetU16(o.stat.data(), KDX_FS_PREALLOCATION), 65535);
}

// What an early end leaves: the fields of the items not read keep the
// caller's bytes, and the segment group runs when the caller's keyCount
// says so.
TEST(DescFileGroup, EarlyEndKeepsCallerBytes) {
  // The text ends before key=, so the count is the 0xA5 of the prefill. As that is not 0, the
  // reader begins a segment and finds the end of the input there.
  Outcome o = Read("record=10 variable=y", 1, kPattern);
  EXPECT_EQ(o.result, 4004);
  EXPECT_EQ(o.detail, 4047);  // keyCount 0xA5 from the caller's buffer
  std::vector<uint8_t> want(KDX_STAT_BUFFER_SIZE, kPattern);
  // Record length, flags and the reserved field are set even though the group was cut short. The
  // page size, key count, duplicate pointers and preallocation keep the pattern, which the
  // comparison of the whole buffer confirms.
  PutU16(want.data(), KDX_FS_RECORD_LENGTH, 10);
  PutU16(want.data(), KDX_FS_FILE_FLAGS, KDX_FF_VARIABLE);
  PutU8(want.data(), KDX_FS_RESERVED, 0);
  PutU16(want.data(), 16 + KDX_SS_KEY_FLAGS, 0);  // the first segment was begun
  PutU16(want.data(), 16 + KDX_SS_RESERVED, 0);
  EXPECT_EQ(o.stat, want);

  // The counterpart to the read above: with a count of 0 in the buffer the same early end is a
  // success, and not one byte of the buffer changes.
  Outcome zeroed = Read("  \n", 1, 0);
  EXPECT_EQ(zeroed.result, 0);
  EXPECT_EQ(zeroed.stat, std::vector<uint8_t>(KDX_STAT_BUFFER_SIZE, 0));
  // A description without a comment still yields an empty string, so a caller may read the buffer
  // as text. Only the terminator is written.
  EXPECT_EQ(zeroed.comment[0], 0);
  EXPECT_EQ(zeroed.comment[1], kPattern);
}

// value= is read as hexadecimal with or without 0x: 20 gives 0x20, 120 is cut from 0x120 to 0x20,
// and 0x with no digits gives 0. It is stored even when no null item asks for it, as value=7
// shows, but then without a null flag.
TEST(DescSegments, TypesAndNullValues) {
  struct Case {
    std::string items;  // between "type=" and "segment=n"
    uint8_t type;
    uint16_t flags;
    // An int, so that -1 can stand outside the byte values 0 to 255. 0 cannot serve as the mark,
    // since two of the rows expect a null value of 0.
    int nullValue;  // -1: not written
  } cases[] = {
      {"string", 0, 0, -1},
      {"INTEGER", 1, 0, -1},
      {"int", 1, 0, -1},
      {"autoincrement", 15, 0, -1},
      {"bin", 14, 0, -1},
      {"unsigned", 14, 0, -1},
      {"lstring", 10, 0, -1},
      {"nsa", 18, 0, -1},
      {"zstring descending=y caseinsensitive=y repeatdup=y", 11,
       KDX_KF_DESCENDING | KDX_KF_CASE_OR_ACS_NUMBER | KDX_KF_REPEAT_DUPLICATES, -1},
      {"string null=y value=20", 0, KDX_KF_NULL_ALL, 0x20},
      {"string manual=y value=0x1F", 0, KDX_KF_NULL_ANY, 0x1F},
      {"string manual=y null=y value=120", 0, KDX_KF_NULL_ANY | KDX_KF_NULL_ALL, 0x20},
      {"string nullkey=allsegs value=ff", 0, KDX_KF_NULL_ALL, 0xFF},
      {"string nullkey=anyseg value=0", 0, KDX_KF_NULL_ANY, 0},
      {"string nullkey=no", 0, 0, -1},
      {"string value=7", 0, 0, 7},
      {"string null=n value=0x", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Outcome o = Read("keynum=300 position=2 length=3 duplicates=y modifiable=n type=" +
                         c.items + " segment=n",
                     2, kPattern);
    ASSERT_EQ(o.result, 0) << o.detail;
    // Starting from the pattern makes the comparison cover the untouched bytes too. Among them are
    // the ACS number, as no row has an ACS clause, and the null value where none is given.
    std::vector<uint8_t> want(KDX_STAT_BUFFER_SIZE, kPattern);
    PutU16(want.data(), KDX_SS_POSITION, 2);
    PutU16(want.data(), KDX_SS_LENGTH, 3);
    // Duplicates are added for every row because the common text says duplicates=y, and the
    // extended type flag because each segment has a type.
    PutU16(want.data(), KDX_SS_KEY_FLAGS, c.flags | KDX_KF_DUPLICATES | KDX_KF_EXTENDED_TYPE);
    PutU8(want.data(), KDX_SS_EXTENDED_TYPE, c.type);
    if (c.nullValue >= 0) PutU8(want.data(), KDX_SS_NULL_VALUE, static_cast<uint8_t>(c.nullValue));
    PutU16(want.data(), KDX_SS_RESERVED, 0);
    // 300 - 256 = 44, the key number being one byte.
    PutU8(want.data(), KDX_SS_KEY_NUMBER, 44);
    EXPECT_EQ(o.stat, want);
    // Without an ACS clause the source list is not written at all, not even a terminator.
    EXPECT_EQ(o.sources, std::vector<uint8_t>(o.sources.size(), kPattern));
  }
}

// Expected bytes of one segment as the reader writes it.
void PutSegment(std::vector<uint8_t>* buf, size_t off, uint16_t position, uint16_t length,
                uint16_t flags, uint8_t type, uint8_t keyNumber) {
  // The null value and the ACS number are left out on purpose of the comparison: they keep what is
  // in the buffer, so a caller that expects an ACS number has to put it in itself.
  uint8_t* s = buf->data() + off;
  PutU16(s, KDX_SS_POSITION, position);
  PutU16(s, KDX_SS_LENGTH, length);
  PutU16(s, KDX_SS_KEY_FLAGS, flags);
  PutU8(s, KDX_SS_EXTENDED_TYPE, type);
  PutU16(s, KDX_SS_RESERVED, 0);
  PutU8(s, KDX_SS_KEY_NUMBER, keyNumber);
}

constexpr uint16_t kExt = KDX_KF_EXTENDED_TYPE;
// The second bit goes with a file that holds more than one ACS definition. The fixture with two
// definitions expects both bits on its alternate segments, while the one with a single definition
// expects only the first.
constexpr uint16_t kAltAcs = KDX_KF_ALTERNATE | KDX_KF_CASE_OR_ACS_NUMBER;

// A whole file with three keys: a file-named ACS, a country ACS and the
// same file again in another case.
TEST(DescFixture, WholeFileWithTwoAcs) {
  // The file is longer than a definition on purpose. Only its first 265 bytes may reach the
  // buffer, and the country definition has to follow directly behind them.
  AcsFile table("DT_UPPER.ACS", 300);
  const std::string text =
      "/* Customer file\r\n   three keys */\r\n"
      "record=120 variable=n dupkey=2 key=3 page=2048 allocation=10 fthreshold=20\r\n"
      "keynum=1 position=1 length=8 duplicates=n modifiable=n type=numeric segment=y\r\n"
      "position=9 length=20 duplicates=n modifiable=y type=string alternate=y segment=n\r\n"
      "  name=dt_upper.acs\r\n"
      "keynum=2 position=29 length=4 duplicates=y modifiable=y type=date alternate=y segment=n\r\n"
      "  countryid=49 codepageid=850\r\n"
      "keynum=3 position=33 length=30 duplicates=y modifiable=y type=lstring alternate=y "
      "segment=n name=DT_Upper.acs\r\n"
      "trailing text is never read";
  Outcome o = Read(text, 1, kPattern);
  ASSERT_EQ(o.result, 0) << o.detail;
  EXPECT_EQ(o.detail, 0);
  EXPECT_EQ(o.errorSegment, -2);

  // The layout is 16 bytes for the file, then four segments of 16 at offsets 16, 32, 48 and 64.
  // The definitions start at 80, the second one at 80 + 265 = 345.
  std::vector<uint8_t> want(KDX_STAT_BUFFER_SIZE, kPattern);
  uint8_t* fs = want.data();
  PutU16(fs, KDX_FS_RECORD_LENGTH, 120);
  PutU16(fs, KDX_FS_PAGE_SIZE, 2048);
  PutU8(fs, KDX_FS_KEY_COUNT, 3);
  PutU16(fs, KDX_FS_FILE_FLAGS,
         KDX_FF_DUPLICATE_POINTERS | KDX_FF_PREALLOCATE | KDX_FF_THRESHOLD_20);
  PutU8(fs, KDX_FS_DUPLICATE_POINTERS, 2);
  PutU8(fs, KDX_FS_RESERVED, 0);
  PutU16(fs, KDX_FS_PREALLOCATION, 10);
  PutSegment(&want, 16, 1, 8, kExt | KDX_KF_SEGMENTED, 8, 1);
  PutU8(fs, 16 + KDX_SS_ACS_NUMBER, 0);  // the key's first segment carries its ACS
  // The second segment has no keynum= of its own and gets key number 0; only the first segment of
  // the key carries the 1.
  PutSegment(&want, 32, 9, 20, kExt | KDX_KF_MODIFIABLE | kAltAcs, 0, 0);
  PutU8(fs, 32 + KDX_SS_ACS_NUMBER, 0);
  PutSegment(&want, 48, 29, 4, kExt | KDX_KF_DUPLICATES | KDX_KF_MODIFIABLE | kAltAcs, 3, 2);
  // The country is the second distinct definition and so has number 1. The key after it goes back
  // to 0, because its name matches the first file once case is ignored.
  PutU8(fs, 48 + KDX_SS_ACS_NUMBER, 1);
  // The third key names the first file again, in another case.
  PutSegment(&want, 64, 33, 30, kExt | KDX_KF_DUPLICATES | KDX_KF_MODIFIABLE | kAltAcs, 10, 3);
  PutU8(fs, 64 + KDX_SS_ACS_NUMBER, 0);
  std::copy(table.bytes().begin(), table.bytes().begin() + KDX_ACS_SIZE, want.begin() + 80);
  // A country definition fills only the kind and the two ids, five bytes in all. The other 260
  // bytes of its slot keep the pattern.
  PutU8(fs, 80 + 265 + KDX_ACS_KIND, KDX_ACS_KIND_INTERNATIONAL);
  PutU16(fs, 80 + 265 + KDX_ACS_COUNTRY_ID, 49);
  PutU16(fs, 80 + 265 + KDX_ACS_CODE_PAGE_ID, 850);
  EXPECT_EQ(o.stat, want);

  // The comment is kept as written between the marks, with the blanks at both ends and the line
  // break inside.
  std::string comment = " Customer file\r\n   three keys ";
  std::vector<uint8_t> wantComment(KDX_COMMENT_BUFFER_SIZE, kPattern);
  std::copy(comment.begin(), comment.end(), wantComment.begin());
  wantComment[comment.size()] = 0;
  EXPECT_EQ(o.comment, wantComment);

  std::vector<uint8_t> wantSources(o.sources.size(), kPattern);
  // The list has an entry for each of the three clauses and not for each definition, so the file
  // appears twice. A file entry is F, the uppercased name and a zero, 14 bytes here. A country
  // entry is C and two 16-bit ids with the low byte first: 850 is 0x0352 and is stored as 0x52,
  // 0x03.
  const uint8_t sources[] = {'F', 'D', 'T', '_', 'U', 'P', 'P', 'E', 'R', '.', 'A', 'C', 'S', 0,
                             'C', 49, 0, 0x52, 0x03, 'F', 'D', 'T', '_', 'U', 'P', 'P', 'E',
                             'R', '.', 'A', 'C', 'S', 0};
  std::copy(std::begin(sources), std::end(sources), wantSources.begin());
  EXPECT_EQ(o.sources, wantSources);
}

// One key of three segments: the second is alternate without an ACS of
// its own, the third names a file, and a trailing clause names the
// same file again; the key's first segment carries the key's ACS.
TEST(DescFixture, OneKeyWithTrailingAcs) {
  // 265 bytes is exactly one definition, the shortest file that is accepted.
  AcsFile table("DT_FOLD.ACS", 265);
  const std::string text =
      "position=1 length=2 duplicates=y modifiable=n type=int segment=y\n"
      "position=3 length=4 duplicates=y modifiable=n type=bfloat descending=y alternate=y "
      "segment=y\n"
      "position=7 length=5 duplicates=y modifiable=n type=zstring alternate=y segment=n\n"
      "name=DT_FOLD.ACS\n  name=dt_fold.acs   ignored";
  Outcome o = Read(text, 2, kPattern);
  ASSERT_EQ(o.result, 0) << o.detail;
  std::vector<uint8_t> want(KDX_STAT_BUFFER_SIZE, kPattern);
  uint16_t dup = kExt | KDX_KF_DUPLICATES;
  // This segment is not alternate and still gets ACS number 0 on the next line. The key number is
  // 0 too, since the text has no keynum=.
  PutSegment(&want, 0, 1, 2, dup | KDX_KF_SEGMENTED, 1, 0);
  PutU8(want.data(), KDX_SS_ACS_NUMBER, 0);
  PutSegment(&want, 16, 3, 4, dup | KDX_KF_SEGMENTED | KDX_KF_DESCENDING | KDX_KF_ALTERNATE, 9,
             0);
  // The segment was pending when the clause behind the third one named the file, and it takes that
  // entry.
  PutU8(want.data(), 16 + KDX_SS_ACS_NUMBER, 0);
  PutSegment(&want, 32, 7, 5, dup | KDX_KF_ALTERNATE, 11, 0);
  PutU8(want.data(), 32 + KDX_SS_ACS_NUMBER, 0);
  // With three segments and no file part the definitions start at 3 * 16 = 48. The trailing clause
  // adds no second definition.
  std::copy(table.bytes().begin(), table.bytes().end(), want.begin() + 48);
  EXPECT_EQ(o.stat, want);
  EXPECT_EQ(o.comment[0], 0);
  EXPECT_EQ(o.comment[1], kPattern);
  std::vector<uint8_t> wantSources(o.sources.size(), kPattern);
  // One entry only, although the name is given twice: the repetition concerns the same key. In the
  // fixture above the file is listed again because a different key names it.
  const std::string f = "FDT_FOLD.ACS";
  std::copy(f.begin(), f.end(), wantSources.begin());
  wantSources[f.size()] = 0;
  EXPECT_EQ(o.sources, wantSources);
}

TEST(DescAcs, ListFoldingAndNumbers) {
  AcsFile table("DT_SAME.ACS", 265);
  // Two keys naming the same file (in different case): one definition.
  Outcome same = Read(kFile2 + kAlt + "name=dt_same.acs " + kAlt + "name=DT_SAME.acs", 1, 0);
  ASSERT_EQ(same.result, 0) << same.detail;
  EXPECT_EQ(same.stat[16 + KDX_SS_ACS_NUMBER], 0);
  EXPECT_EQ(same.stat[32 + KDX_SS_ACS_NUMBER], 0);
  // One shared definition needs no number to tell it from others, so the bit stays clear on the
  // second key as well.
  EXPECT_EQ(GetU16(same.stat.data(), 32 + KDX_SS_KEY_FLAGS) & KDX_KF_CASE_OR_ACS_NUMBER, 0);
  EXPECT_EQ(std::vector<uint8_t>(same.stat.begin() + 48, same.stat.begin() + 48 + 265),
            table.bytes());
  // Offset 313 is where a second definition would begin. The buffer was filled with 0, so a kind
  // byte written there would show.
  EXPECT_EQ(same.stat[48 + 265], 0);  // nothing after the one definition
  const std::string two = "FDT_SAME.ACS";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(same.sources.data())), two.c_str());
  // The first entry takes its 12 characters and a zero, so the second starts at offset 13.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(same.sources.data()) + two.size() + 1),
            two);

  // Key 1 pending, key 2 with its own country clause as the last segment:
  // both take entry 0.
  Outcome pending = Read(kFile2 + kAlt + kAlt + "countryid=1 codepageid=437", 1, 0);
  ASSERT_EQ(pending.result, 0) << pending.detail;
  EXPECT_EQ(pending.stat[16 + KDX_SS_ACS_NUMBER], 0);
  EXPECT_EQ(pending.stat[32 + KDX_SS_ACS_NUMBER], 0);

  // A pending segment and a trailing clause repeating an earlier entry: it
  // takes the last entry of the list, whichever that is.
  Outcome last = Read("record=1 variable=n key=3 page=512 " + kAlt +
                          "countryid=1 codepageid=1 " + kAlt + kAlt +
                          "countryid=2 codepageid=2 countryid=1 codepageid=1",
                      1, 0);
  // The first key makes entry 0 and the third makes entry 1, while the second has no clause and
  // stays pending. The trailing clause repeats entry 0 and adds nothing, yet the second key gets
  // 1, the end of the list, and not the entry the clause matched.
  ASSERT_EQ(last.result, 0) << last.detail;
  EXPECT_EQ(last.stat[16 + KDX_SS_ACS_NUMBER], 0);
  EXPECT_EQ(last.stat[32 + KDX_SS_ACS_NUMBER], 1);
  EXPECT_EQ(last.stat[48 + KDX_SS_ACS_NUMBER], 1);

  // One byte short of a definition. The read ends with the same two codes as for a file that does
  // not exist.
  AcsFile shortFile("DT_SHORT.ACS", 264);
  Outcome tooShort = Read(kAlt + "name=dt_short.acs", 2);
  EXPECT_EQ(tooShort.result, 4003);
  EXPECT_EQ(tooShort.detail, 4050);
  EXPECT_EQ(tooShort.errorSegment, 1);
}

// 119 keys with 119 distinct ACS fill the largest buffer to its last byte.
TEST(DescAcs, LargestResult) {
  std::string text = "record=8 variable=n key=119 page=512 ";
  // The country ids run from 0 to 118, so no two clauses match and none can be folded into an
  // earlier definition. The negative code page checks that the sign survives.
  for (int i = 0; i < 119; ++i) text += kAlt + "countryid=" + std::to_string(i) + " codepageid=-7 ";
  Outcome o = Read(text, 1, kPattern);
  ASSERT_EQ(o.result, 0) << o.detail;
  // 16 bytes for the file and 119 * 16 = 1904 for the segments, so the definitions start at 1920.
  size_t acs = 16 + 119 * 16;
  for (unsigned i = 0; i < 119; ++i) {
    EXPECT_EQ(o.stat[16 + 16 * i + KDX_SS_ACS_NUMBER], i);
    EXPECT_EQ(o.stat[acs + 265 * i], KDX_ACS_KIND_INTERNATIONAL);
    EXPECT_EQ(GetI16(o.stat.data(), acs + 265 * i + KDX_ACS_COUNTRY_ID), static_cast<int16_t>(i));
    EXPECT_EQ(GetI16(o.stat.data(), acs + 265 * i + KDX_ACS_CODE_PAGE_ID), -7);
    EXPECT_EQ(o.sources[5 * i], 'C');
    EXPECT_EQ(GetI16(o.sources.data(), 5 * i + 1), static_cast<int16_t>(i));
  }
  // 1920 + 119 * 265 = 33455. This ties the buffer size to the segment limit, so neither can be
  // changed without the other.
  EXPECT_EQ(acs + 119 * 265, static_cast<size_t>(KDX_STAT_BUFFER_SIZE));
  EXPECT_EQ(o.stat.back(), kPattern);  // bytes 5-264 of a country definition stay
  // 119 entries of 5 bytes end at 595. The byte behind them is untouched, so the list has no
  // terminator and a user of it has to know how many entries to read.
  EXPECT_EQ(o.sources[5 * 119], kPattern);
}

TEST(DescReader, NullOptionalPointers) {
  TempDir dir;
  std::string path = dir.Path("d.desc");
  WriteAll(path, "/* note */ " + kFile1 + kAlt + "countryid=1 codepageid=2");
  std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, 0);
  int32_t status = -1;
  // The comment, the source list and the error segment are each left out here while the text has a
  // comment and an ACS clause, so the reader has something it would otherwise write to each of the
  // two buffers.
  EXPECT_EQ(DescToStat(stat.data(), nullptr, nullptr, path.c_str(), 1, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  // One segment follows the 16 bytes of the file, which puts the first definition at offset 32.
  EXPECT_EQ(stat[32], KDX_ACS_KIND_INTERNATIONAL);
  EXPECT_EQ(TrackerSnapshot().inUse, 0u);

  int16_t errorSegment = kUntouchedSegment;
  EXPECT_EQ(DescToStat(stat.data(), nullptr, nullptr, dir.Path("missing").c_str(), 1,
                       &errorSegment, &status),
            4003);
  EXPECT_EQ(status, 4030);
  // A description that cannot be opened fails before any segment is considered, so the caller's
  // value stays. A failure inside the text does set it.
  EXPECT_EQ(errorSegment, kUntouchedSegment);
}

// Every allocation of a read can fail: the call then fails with 4034 and
// leaves nothing allocated; once none fails the read succeeds.
TEST(DescReader, HeapFailures) {
  TempDir dir;
  std::string path = dir.Path("d.desc");
  // The text has a comment, two separate definitions and a pending key between them, so that the
  // failures are spread over the different stages of a read.
  WriteAll(path, "/* c */ record=1 variable=n key=3 page=512 " + kAlt +
                     "countryid=1 codepageid=2 " + kAlt + kAlt +
                     "countryid=3 codepageid=4");
  std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE);
  auto found = std::make_unique<DescDiagnostics>();
  // The reader is run without and with a buffer for the comment. The buffer is allocated while the
  // list is built, before any failure is armed.
  for (char* comment : {static_cast<char*>(nullptr), new char[KDX_COMMENT_BUFFER_SIZE]}) {
    // Round n makes the nth allocation of the read fail. The loop ends with the first round in
    // which no failure fired, which means that the read makes fewer than n allocations and each of
    // them has been tried.
    for (long n = 1;; ++n) {
      SCOPED_TRACE(n);
      int32_t status = -1;
      int16_t errorSegment = kUntouchedSegment;
      HeapFailAfter(n);
      uint16_t result =
          DescToStat(stat.data(), comment, nullptr, path.c_str(), 1, &errorSegment, &status);
      // The state must be taken before the failure is armed again for the second read.
      bool fired = HeapFaultFired();
      // With diagnostics the same allocation fails the same way.
      int32_t diagnosedStatus = -1;
      int16_t diagnosedSegment = kUntouchedSegment;
      HeapFailAfter(n);
      EXPECT_EQ(DescToStatDiagnosed(stat.data(), comment, nullptr, path.c_str(), 1,
                                    &diagnosedSegment, &diagnosedStatus, found.get()),
                result);
      EXPECT_EQ(HeapFaultFired(), fired);
      EXPECT_EQ(diagnosedStatus, status);
      EXPECT_EQ(diagnosedSegment, errorSegment);
      // Disarmed before the remaining checks, because a failing check allocates for its message
      // and must not run into the fault itself.
      HeapFailAfter(0);
      EXPECT_EQ(TrackerSnapshot().inUse, 0u);
      if (!fired) {
        EXPECT_EQ(result, 0);
        break;
      }
      EXPECT_EQ(result, 4003);
      EXPECT_EQ(status, 4034);
      // Without a buffer from the caller the first allocation fails while the leading comment is
      // being handled, which is what -1 says.
      if (comment == nullptr && n == 1) {
        EXPECT_EQ(errorSegment, -1);
      }
      // A bound for the loop: if the fault kept firing, the rounds would otherwise go on without
      // end.
      ASSERT_LT(n, 20);
    }
    // Reached after the break, once per entry of the list. For the first entry the pointer is
    // null, which delete[] accepts.
    delete[] comment;
  }
}

}  // namespace
}  // namespace kdx

namespace kdx {
namespace {

// The example descriptions read as they say; the ACS file they name is
// looked up in the working directory, so they are read from theirs.
TEST(DescExamples, ReadAsDocumented) {
  // The directory is saved when cwd is created, which has to happen before the change below. The
  // destructor puts it back even when an ASSERT leaves the test early, so later tests still find
  // their files relative to the old directory.
  struct Cwd {
    std::filesystem::path saved = std::filesystem::current_path();
    ~Cwd() { std::filesystem::current_path(saved); }
  } cwd;
  std::filesystem::current_path(SourcePath("examples"));
  struct Case {
    const char* file;
    uint16_t layout;
    unsigned segments;
    // Compared only for layout 1, because a single key has no file part. The 0 of the last row is
    // a filler.
    uint16_t fileFlags;
  } cases[] = {
      {"customers.desc", 1, 5, KDX_FF_PREALLOCATE | KDX_FF_THRESHOLD_10 | KDX_FF_USE_KEY_NUMBERS},
      {"notes.desc", 1, 4, KDX_FF_VARIABLE | KDX_FF_TRUNCATE | KDX_FF_COMPRESS | KDX_FF_VATS},
      {"people.desc", 1, 2, 0},
      {"orderkey.desc", 2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, 0);
    std::vector<char> comment(KDX_COMMENT_BUFFER_SIZE, 0);
    std::vector<uint8_t> sources(64, kPattern);
    int16_t errorSegment = 0;
    int32_t status = -1;
    ASSERT_EQ(DescToStat(stat.data(), comment.data(), sources.data(), c.file, c.layout,
                         &errorSegment, &status),
              0)
        << status << " at segment " << errorSegment;
    // A line break in the text shows that a comment of more than one line was returned. The buffer
    // starts out as zeros, so an unwritten comment would be empty and fail here.
    EXPECT_NE(std::string(comment.data()).find("\n"), std::string::npos);
    // The walk finds the segments again from the buffer alone, so it has to be told by the choice
    // of function whether a file part comes first.
    SegmentWalk walk = c.layout == 1 ? WalkFileSegments(stat.data()) : WalkKeySegments(stat.data());
    EXPECT_TRUE(walk.complete);
    EXPECT_EQ(walk.segments, c.segments);
    if (c.layout == 1) {
      EXPECT_EQ(GetU16(stat.data(), KDX_FS_FILE_FLAGS), c.fileFlags);
    }
  }
  // The customer file's name key uses CASEFOLD.ACS.
  std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, 0);
  std::vector<uint8_t> sources(64, kPattern);
  int32_t status = -1;
  // This read leaves out the comment and the error segment and fills fresh buffers, since those of
  // the loop are gone.
  ASSERT_EQ(DescToStat(stat.data(), nullptr, sources.data(), "customers.desc", 1, nullptr,
                       &status),
            0);
  std::vector<uint8_t> acs = ReadAll("CASEFOLD.ACS");
  ASSERT_EQ(acs.size(), 265u);
  // The file has five segments, so its first definition starts at 16 + 5 * 16 = 96.
  EXPECT_EQ(std::vector<uint8_t>(stat.begin() + 96, stat.begin() + 96 + 265), acs);
  // The length is given because the text begins with a zero byte and would otherwise come out
  // empty. It adds up to one zero, the F, twelve characters of name and two more zeros, 16 in all.
  const std::string want = std::string("\0FCASEFOLD.ACS\0\0", 16);
  EXPECT_EQ(std::string(sources.begin(), sources.begin() + 16), want);
  EXPECT_EQ(sources[16], kPattern);
}

}  // namespace
}  // namespace kdx
