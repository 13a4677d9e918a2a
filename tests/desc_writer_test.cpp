// The description writer: whole description files compared byte for byte
// with the text the writer must produce (the line layout, the items of
// both groups and the ACS clauses), and every way it can fail,
// with what it leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desc/stat_to_desc.h"
#include "frame/bytes.h"
#include "frame/operations.h"
#include "stat_builder.h"
#include "test_support.h"

namespace kdx {
namespace {

using namespace fixture;

struct Written {
  uint16_t result;
  int32_t detail;
  bool exists;
  std::string text;
};

Written WriteAt(const std::string& path, const std::vector<uint8_t>& stat, const char* comment,
                const void* sources, uint32_t layout) {
  Written w{};
  w.detail = -1;
  w.result = StatToDesc(0, stat.data(), comment, sources, path.c_str(), layout, &w.detail);
  w.exists = FileExists(path);
  std::vector<uint8_t> bytes = ReadAll(path);
  w.text.assign(bytes.begin(), bytes.end());
  return w;
}

Written Write(const std::vector<uint8_t>& stat, const char* comment = "",
              const void* sources = nullptr, uint32_t layout = KDX_LAYOUT_FILE) {
  TempDir dir;
  return WriteAt(dir.Path("out.desc"), stat, comment, sources, layout);
}

const File kSmall = {10, 512, 0x60, 0, 0, 0, 0};
const Segment kPlain = {1, 8, 0, 77, 5, 0x20, 9, 4};
const std::string kPlainText =
    "position=1 length=8 duplicates=n modifiable=n type=String  \r\n"
    "descending=n alternate=n caseinsensitive=n repeatdup=n nullkey=n \r\n"
    "segment=n \r\n\r\n";

// A fixed-length file keeps none of the settings of variable records, and
// "key=" is the key count alone, whatever the format version beside it.
TEST(DescWriter, FixedLengthFile) {
  File f{100, 1024, 0x61, 12345,
         KDX_FF_TRUNCATE | KDX_FF_THRESHOLD_20 | KDX_FF_VATS | KDX_FF_COMPRESS |
             KDX_FF_PREALLOCATE | KDX_FF_KEY_ONLY | KDX_FF_BALANCED,
         3, 5};
  Written w = Write(Build(f, {kPlain}));
  ASSERT_EQ(w.result, 0);
  EXPECT_EQ(w.detail, 0);
  EXPECT_EQ(w.text,
            "record=100 variable=n dupkey=3 truncate=n compress=y key=1 page=1024 \r\n"
            "allocation=5 replace=y data=n balance=y usekeynum=n\r\n\r\n" +
                kPlainText);
}

TEST(DescWriter, VariableFileWithCommentAndTwoKeys) {
  File f{40, 4096, 0x60, 0,
         KDX_FF_VARIABLE | KDX_FF_TRUNCATE | KDX_FF_THRESHOLD_10 | KDX_FF_THRESHOLD_20 |
             KDX_FF_VATS | KDX_FF_USE_KEY_NUMBERS | KDX_FF_DUPLICATE_POINTERS,
         0, 0};
  std::vector<Segment> segs = {
      {3, 4,
       KDX_KF_SEGMENTED | KDX_KF_EXTENDED_TYPE | KDX_KF_DUPLICATES | KDX_KF_MODIFIABLE |
           KDX_KF_DESCENDING | KDX_KF_REPEAT_DUPLICATES,
       0, 1, 0, 7, 0},
      // Binary without the extended type flag; both null key kinds.
      {7, 2, KDX_KF_BINARY | KDX_KF_NULL_ANY | KDX_KF_NULL_ALL | KDX_KF_DUPLICATES, 0, 9, 0x2F,
       7, 0},
      // Alternate: its 0x0400 numbers the ACS and is no case flag.
      {9, 30, KDX_KF_EXTENDED_TYPE | KDX_KF_ALTERNATE | KDX_KF_CASE_OR_ACS_NUMBER, 0, 10, 0,
       200, 3},
  };
  const uint8_t sources[] = {0, 'C', 49, 0, 0x52, 0x03};
  Written w = Write(Build(f, segs), " Orders\r\n two keys ", sources);
  ASSERT_EQ(w.result, 0) << w.detail;
  EXPECT_EQ(w.text,
            "/* Orders\r\n two keys */\r\n\r\n"
            "record=40 variable=y dupkey=0 truncate=y compress=n key=2 page=4096 \r\n"
            "replace=y data=y fthreshold=30 vats=y balance=n usekeynum=y\r\n\r\n"
            "keynum=7 position=3 length=4 duplicates=y modifiable=y type=Integer  \r\n"
            "descending=y alternate=n caseinsensitive=n repeatdup=y nullkey=n \r\n"
            "segment=y \r\n\r\n"
            "keynum=7 position=7 length=2 duplicates=y modifiable=n type=Unsigned  \r\n"
            "descending=n alternate=n caseinsensitive=n repeatdup=n manual=y \r\n"
            "null=y value=2f segment=n \r\n\r\n"
            "keynum=200 position=9 length=30 duplicates=n modifiable=n \r\n"
            "type=Lstring  descending=n alternate=y caseinsensitive=n repeatdup=n \r\n"
            "nullkey=n segment=n countryid=49 codepageid=850 \r\n\r\n");
}

// The 70-character line: an item ending at column 70 stays on its line,
// one ending at 71 starts the next.
TEST(DescWriter, LineWidth) {
  struct Case {
    uint16_t record, page;
    const char* first;
    const char* second;
  } cases[] = {
      {100, 1024, "record=100 variable=n dupkey=0 truncate=n compress=n key=0 page=1024 ",
       "replace=y data=y balance=n usekeynum=n"},
      {100, 10240, "record=100 variable=n dupkey=0 truncate=n compress=n key=0 page=10240 ",
       "replace=y data=y balance=n usekeynum=n"},
      {1000, 10240, "record=1000 variable=n dupkey=0 truncate=n compress=n key=0 ",
       "page=10240 replace=y data=y balance=n usekeynum=n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    Written w = Write(Build({c.record, c.page, 0x60, 0, 0, 0, 0}, {}));
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.text, std::string(c.first) + "\r\n" + c.second + "\r\n\r\n");
  }
  EXPECT_EQ(std::string(cases[1].first).size(), 70u);
}

// The one-key layout: keynum always, no file-level group. ACS entries by
// file name (an item longer than a line stands alone on its own), by
// country, and 0 (no clause).
TEST(DescWriter, OneKeyWithAcsEntries) {
  std::vector<Segment> segs = {
      {1, 2, KDX_KF_SEGMENTED | KDX_KF_ALTERNATE | KDX_KF_EXTENDED_TYPE, 0, 0, 0, 4, 0},
      {3, 4, KDX_KF_ALTERNATE | KDX_KF_EXTENDED_TYPE | KDX_KF_NULL_ALL, 0, 0, 0, 4, 0},
  };
  std::string name(94, 'N');
  std::string sources = "F" + name + std::string(1, '\0');
  Written w = Write(BuildKey(segs), "", sources.data(), KDX_LAYOUT_KEY);
  ASSERT_EQ(w.result, 0) << w.detail;
  const std::string head =
      "keynum=4 position=1 length=2 duplicates=n modifiable=n type=String  \r\n"
      "descending=n alternate=y caseinsensitive=n repeatdup=n nullkey=n \r\n"
      "segment=y \r\nname=" + name + " \r\n\r\n"
      "keynum=4 position=3 length=4 duplicates=n modifiable=n type=String  \r\n"
      "descending=n alternate=y caseinsensitive=n repeatdup=n \r\n"
      "nullkey=allsegs value=0 segment=n \r\nname=" + name + " \r\n\r\n";
  EXPECT_EQ(w.text, head);

  // The key's entry 0: alternate segments without a clause.
  const uint8_t none[] = {0};
  Written bare = Write(BuildKey({segs[1]}), "", none, KDX_LAYOUT_KEY);
  ASSERT_EQ(bare.result, 0);
  EXPECT_EQ(bare.text,
            "keynum=4 position=3 length=4 duplicates=n modifiable=n type=String  \r\n"
            "descending=n alternate=y caseinsensitive=n repeatdup=n \r\n"
            "nullkey=allsegs value=0 segment=n \r\n\r\n");

  // Country ids are signed; the longest name fills its item.
  const uint8_t country[] = {'C', 0xFF, 0xFF, 0x00, 0x80};
  Written signedIds = Write(BuildKey({segs[1]}), "", country, KDX_LAYOUT_KEY);
  EXPECT_NE(signedIds.text.find("segment=n countryid=-1 codepageid=-32768 \r\n\r\n"),
            std::string::npos)
      << signedIds.text;
  std::string longest = "F" + std::string(256, 'L') + std::string(1, '\0');
  Written full = Write(BuildKey({segs[1]}), "", longest.data(), KDX_LAYOUT_KEY);
  ASSERT_EQ(full.result, 0) << full.detail;
  EXPECT_NE(full.text.find("\r\nname=" + std::string(256, 'L') + " \r\n\r\n"), std::string::npos);
}

// Each key reads its own entry: the walk passes the entries before it.
TEST(DescWriter, AcsEntryOfEachKey) {
  std::vector<Segment> segs;
  for (int i = 0; i < 4; ++i) segs.push_back({1, 1, KDX_KF_ALTERNATE, 0, 0, 0, 0, 0});
  const std::string sources = std::string("C\x01\x00\x02\x00", 5) + std::string(1, '\0') +
                              "FA.ACS" + std::string(1, '\0') + std::string("C\x03\x00\x04\x00", 5);
  Written w = Write(Build(kSmall, segs), "", sources.data());
  ASSERT_EQ(w.result, 0) << w.detail;
  std::vector<std::string> clauses;
  for (size_t at = 0; (at = w.text.find("segment=n ", at)) != std::string::npos; ++at) {
    size_t start = at + 10;
    clauses.push_back(w.text.substr(start, w.text.find("\r\n\r\n", start) - start));
  }
  EXPECT_EQ(clauses, (std::vector<std::string>{"countryid=1 codepageid=2 ", "", "name=A.ACS ",
                                             "countryid=3 codepageid=4 "}));
}

// Type names: the table's entry with its blank, "?? " for codes without a
// name and for any code above 19.
TEST(DescWriter, TypeNames) {
  struct Case {
    uint16_t flags;
    uint8_t type;
    const char* item;
  } cases[] = {
      {KDX_KF_EXTENDED_TYPE, 0, "type=String  "},   {KDX_KF_EXTENDED_TYPE, 9, "type=Bfloat  "},
      {KDX_KF_EXTENDED_TYPE, 14, "type=Unsigned  "}, {KDX_KF_EXTENDED_TYPE, 15, "type=AutoInc  "},
      {KDX_KF_EXTENDED_TYPE, 18, "type=Nsa  "},     {KDX_KF_EXTENDED_TYPE, 12, "type=??  "},
      {KDX_KF_EXTENDED_TYPE, 19, "type=??  "},      {KDX_KF_EXTENDED_TYPE, 200, "type=??  "},
      {KDX_KF_EXTENDED_TYPE | KDX_KF_BINARY, 1, "type=Integer  "},
      {KDX_KF_BINARY, 1, "type=Unsigned  "},        {0, 1, "type=String  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Written w = Write(BuildKey({{1, 2, c.flags, 0, c.type, 0, 0, 0}}), "", nullptr, KDX_LAYOUT_KEY);
    ASSERT_EQ(w.result, 0);
    EXPECT_NE(w.text.find(std::string("modifiable=n ") + c.item + "\r\n"), std::string::npos)
        << w.text;
  }
}

// The comment: written unchanged up to 5119 characters; longer ones, and
// any holding the end mark, are refused before the file is created.
TEST(DescWriter, CommentLimits) {
  std::vector<uint8_t> stat = Build(kSmall, {});
  const std::string body =
      "record=10 variable=n dupkey=0 truncate=n compress=n key=0 page=512 \r\n"
      "replace=y data=y balance=n usekeynum=n\r\n\r\n";
  Written none = Write(stat, nullptr);
  ASSERT_EQ(none.result, 0);
  EXPECT_EQ(none.text, body);
  for (size_t n : {1u, 5118u, 5119u}) {
    SCOPED_TRACE(n);
    std::string text(n, '*');
    Written w = Write(stat, text.c_str());
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.text, "/*" + text + "*/\r\n\r\n" + body);
  }
  struct Refused {
    std::string text;
  } refused[] = {{std::string(5120, 'c')}, {std::string(70000, 'c')}, {"a */ b"}, {"*/"},
                 {std::string(5117, 'c') + "*/"}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.text.size());
    Written w = Write(stat, r.text.c_str());
    EXPECT_EQ(w.result, 4004);
    EXPECT_EQ(w.detail, 4026);
    EXPECT_FALSE(w.exists);
  }
}

// What the reader makes of the comments the writer takes: 5118 characters
// end their mark across the reader's window and are refused there.
TEST(DescWriter, CommentsReadBack) {
  std::vector<uint8_t> stat = Build(kSmall, {});
  for (size_t n : {5117u, 5118u, 5119u}) {
    SCOPED_TRACE(n);
    TempDir dir;
    std::string path = dir.Path("c.desc");
    std::string text(n, 'c');
    text[n - 1] = '*';
    ASSERT_EQ(WriteAt(path, stat, text.c_str(), nullptr, 1).result, 0);
    std::vector<uint8_t> back(KDX_STAT_BUFFER_SIZE, 0);
    std::vector<char> comment(KDX_COMMENT_BUFFER_SIZE, 0);
    int32_t status = -1;
    uint16_t result = DescToStat(back.data(), comment.data(), nullptr, path.c_str(), 1,
                                 nullptr, &status);
    if (n == 5118) {
      EXPECT_EQ(result, 4004);
      EXPECT_EQ(status, 4045);
    } else {
      ASSERT_EQ(result, 0) << status;
      EXPECT_EQ(std::string(comment.data()), text);
      EXPECT_EQ(GetU16(back.data(), KDX_FS_PAGE_SIZE), 512);
    }
  }
}

// The checks before the file is created, in their order.
TEST(DescWriter, ValidationOrder) {
  TempDir dir;
  std::string path = dir.Path("v.desc");
  std::vector<uint8_t> stat = Build(kSmall, {kPlain});
  // Keys that do not end within 119 segments, in buffers of the largest
  // size: the walk stops at their end.
  std::vector<uint8_t> longKey(KDX_STAT_BUFFER_SIZE, 0);
  for (unsigned i = 0; i < KDX_MAX_SEGMENTS; ++i)
    PutU16(longKey.data(), KDX_SEGMENT_SPEC_SIZE * i + KDX_SS_KEY_FLAGS, KDX_KF_SEGMENTED);
  std::vector<uint8_t> open(KDX_STAT_BUFFER_SIZE, 0);
  PutU8(open.data(), KDX_FS_KEY_COUNT, 1);
  std::copy(longKey.begin(), longKey.end() - KDX_FILE_SPEC_SIZE, open.begin() + KDX_FILE_SPEC_SIZE);
  std::vector<uint8_t> manyKeys(KDX_STAT_BUFFER_SIZE, 0);
  PutU8(manyKeys.data(), KDX_FS_KEY_COUNT, 120);
  std::string tooLong(5120, 'c');
  struct Case {
    const char* what;
    const void* stat;
    const char* comment;
    const char* file;
    uint32_t layout;
    int32_t detail;
  } cases[] = {
      {"null buffer first", nullptr, tooLong.c_str(), nullptr, 3, 4028},
      {"null file name", stat.data(), tooLong.c_str(), nullptr, 3, 4029},
      {"layout 3", stat.data(), tooLong.c_str(), path.c_str(), 3, 4027},
      {"layout 0", stat.data(), "", path.c_str(), 0, 4027},
      {"layout in the high half only", stat.data(), "", path.c_str(), 0x10000, 4027},
      {"comment too long", stat.data(), tooLong.c_str(), path.c_str(), 1, 4026},
      {"a key that never ends", open.data(), "", path.c_str(), 1, 4037},
      {"120 keys", manyKeys.data(), "", path.c_str(), 1, 4037},
      {"one key of more than 119 segments", longKey.data(), "", path.c_str(), 2, 4037},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t status = -1;
    EXPECT_EQ(StatToDesc(0, c.stat, c.comment, nullptr, c.file, c.layout, &status), 4004);
    EXPECT_EQ(status, c.detail);
    EXPECT_FALSE(FileExists(path));
  }
  // Only the low 16 bits of the layout slot count.
  int32_t status = -1;
  EXPECT_EQ(StatToDesc(0, stat.data(), "", nullptr, path.c_str(), 0x10001, &status), 0);
  EXPECT_EQ(status, 0);
  // A null status pointer: 4066, nothing done.
  EXPECT_EQ(StatToDesc(0, stat.data(), "", nullptr, dir.Path("s.desc").c_str(), 1, nullptr),
            4066);
  EXPECT_FALSE(FileExists(dir.Path("s.desc")));
}

TEST(DescWriter, FileFailures) {
  TempDir dir;
  std::vector<uint8_t> stat = Build(kSmall, {kPlain});
  for (const std::string& path : {dir.path(), dir.Path("no-such-dir/x.desc")}) {
    SCOPED_TRACE(path);
    int32_t status = -1;
    EXPECT_EQ(StatToDesc(0, stat.data(), "", nullptr, path.c_str(), 1, &status), 4004);
    EXPECT_EQ(status, 4030);
  }
#if !defined(_WIN32)
  // Every write to /dev/full fails.
  int32_t status = -1;
  EXPECT_EQ(StatToDesc(0, stat.data(), "note", nullptr, "/dev/full", 1, &status), 4004);
  EXPECT_EQ(status, 4030);
#endif
}

// A source list that cannot give a key's entry: 4031, with the file as far
// as it was written (up to the segment that needed it), closed.
TEST(DescWriter, AcsSourceFailures) {
  std::vector<Segment> segs = {{1, 1, 0, 0, 0, 0, 0, 0}, {2, 1, KDX_KF_ALTERNATE, 0, 0, 0, 0, 0}};
  std::vector<uint8_t> stat = Build(kSmall, segs);
  std::string overlong = "F" + std::string(300, 'x');
  struct Case {
    const char* what;
    std::string sources;
    bool null;
  } cases[] = {
      {"no list", "", true},
      {"unknown kind on the way", std::string("X\0\0", 3), false},
      {"unknown kind at the key's entry", std::string("\0X", 2), false},
      {"name without its end on the way", overlong, false},
      {"name without its end at the key's", std::string(1, '\0') + overlong, false},
      {"empty name", std::string("\0F\0", 3), false},
      {"name with a blank", std::string("\0Fa b\0", 6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> list(c.sources.begin(), c.sources.end());
    Written w = Write(stat, "", c.null ? nullptr : list.data());
    EXPECT_EQ(w.result, 4004);
    EXPECT_EQ(w.detail, 4031);
    ASSERT_TRUE(w.exists);
    size_t second = w.text.find("position=2 ");
    ASSERT_NE(second, std::string::npos) << w.text;
    EXPECT_EQ(w.text.size() - second,
              std::string("position=2 length=1 duplicates=n modifiable=n type=String  \r\n"
                          "descending=n alternate=y caseinsensitive=n repeatdup=n nullkey=n \r\n"
                          "segment=n ")
                  .size());
  }
  // Without an alternate segment the list is never read.
  Written plain = Write(Build(kSmall, {kPlain}), "", nullptr);
  EXPECT_EQ(plain.result, 0);
}

}  // namespace
}  // namespace kdx
