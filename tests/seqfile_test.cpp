// The sequential file format: the writer's bytes pinned exactly, and the
// reader's rules as a table of byte strings with the outcome each must give.
#include "transfer/seqfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace kdx {
namespace {

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(SeqFormat, DecimalDigits) {
  struct Case {
    uint32_t v;
    const char* shortForm;
    const char* padded;
  } cases[] = {
      {0, "0", "0000000000"},
      {7, "7", "0000000007"},
      {57000, "57000", "0000057000"},
      {57001, "57001", "0000057001"},
      {4294967295u, "4294967295", "4294967295"},
  };
  for (const Case& c : cases) {
    char buf[10];
    size_t n = FormatDecimal(c.v, buf);
    EXPECT_EQ(std::string(buf, n), c.shortForm);
    FormatZeroPadded(c.v, 10, buf);
    EXPECT_EQ(std::string(buf, 10), c.padded);
  }
}

TEST(SeqWriter, BytesOfBothFormsAndTheEndMark) {
  TempDir dir;
  std::string path = dir.Path("out.seq");
  SeqFileWriter w;
  ASSERT_TRUE(w.Create(path.c_str()));
  EXPECT_TRUE(w.WriteRecord("abc", 3));
  EXPECT_TRUE(w.WriteRecord("", 0));
  EXPECT_TRUE(w.BeginLong());
  EXPECT_TRUE(w.AddPiece("hello", 5));
  EXPECT_TRUE(w.AddPiece(" world", 6));
  EXPECT_TRUE(w.EndLong());
  EXPECT_TRUE(w.WriteRecord("\x1a\r\n,9", 5));
  EXPECT_TRUE(w.WriteEndMark());
  EXPECT_TRUE(w.Close());
  EXPECT_EQ(Text(ReadAll(path)),
            std::string("3,abc\r\n0,\r\n0000000011,hello world\r\n5,\x1a\r\n,9\r\n\x1a"));
}

TEST(SeqWriter, EmptyFileIsTheEndMarkAlone) {
  TempDir dir;
  std::string path = dir.Path("empty.seq");
  SeqFileWriter w;
  ASSERT_TRUE(w.Create(path.c_str()));
  EXPECT_TRUE(w.WriteEndMark());
  EXPECT_TRUE(w.Close());
  EXPECT_EQ(ReadAll(path), std::vector<uint8_t>{26});
}

// The gap of a long prefix may lie in the file already or still in the
// buffer, at any fill level of the buffer, when it is patched; each must be
// patched where it is. The lead is made of small records, which always go
// through the buffer; the 57000- and 30000-byte pieces go straight to the
// file and push the gap out with them.
TEST(SeqWriter, LongPrefixPatchedWhereverTheGapLies) {
  for (bool bigPieces : {true, false}) {
    for (size_t lead : {size_t(0), size_t(100), kStreamBufferSize - 20, kStreamBufferSize - 5,
                        kStreamBufferSize + 3}) {
      TempDir dir;
      std::string path = dir.Path("long.seq");
      std::string a = Pattern(57000, 1), b = Pattern(30000, 2), c = Pattern(12, 3);
      SeqFileWriter w;
      ASSERT_TRUE(w.Create(path.c_str()));
      std::string want;
      // Records of at most 8000 bytes until exactly `lead` bytes are written.
      for (unsigned seed = 10; want.size() < lead; ++seed) {
        size_t left = lead - want.size();
        size_t m = left > 8020 ? 8000 : 0;
        char digits[10];
        if (m == 0)
          for (size_t d = 1; d <= 4 && m == 0; ++d)
            if (left >= d + 3 && left - d - 3 < 8020 &&
                FormatDecimal(static_cast<uint32_t>(left - d - 3), digits) == d)
              m = left - d - 3;
        std::string r = Pattern(m, seed);
        ASSERT_TRUE(w.WriteRecord(r.data(), static_cast<uint32_t>(m)));
        want += std::string(digits, FormatDecimal(static_cast<uint32_t>(m), digits)) + "," + r +
                "\r\n";
      }
      ASSERT_EQ(want.size(), lead);
      ASSERT_TRUE(w.BeginLong());
      ASSERT_TRUE(w.AddPiece(c.data(), 12));
      std::string pieces = c;
      if (bigPieces) {
        ASSERT_TRUE(w.AddPiece(a.data(), 57000));
        ASSERT_TRUE(w.AddPiece(b.data(), 30000));
        pieces += a + b;
      }
      ASSERT_EQ(w.long_total(), pieces.size());
      ASSERT_TRUE(w.EndLong());
      ASSERT_TRUE(w.WriteRecord("z", 1));
      ASSERT_TRUE(w.WriteEndMark());
      ASSERT_TRUE(w.Close());
      char total[16];
      std::snprintf(total, sizeof total, "%010u,", static_cast<unsigned>(pieces.size()));
      want += total + pieces + "\r\n1,z\r\n\x1a";
      EXPECT_EQ(Text(ReadAll(path)), want) << "lead " << lead << (bigPieces ? " big" : " small");
    }
  }
}

#ifndef _WIN32
TEST(SeqWriter, FailedWritesAreReported) {
  SeqFileWriter w;
  ASSERT_TRUE(w.Create("/dev/full"));
  EXPECT_TRUE(w.WriteRecord("abc", 3));   // still buffered
  EXPECT_FALSE(w.WriteEndMark());         // the flush meets the full device
  EXPECT_FALSE(w.WriteRecord("abc", 3));  // and the failure stays
  EXPECT_FALSE(w.Close());

  SeqFileWriter big;
  ASSERT_TRUE(big.Create("/dev/full"));
  std::string r = Pattern(57000, 4);
  EXPECT_FALSE(big.WriteRecord(r.data(), 57000));
  EXPECT_FALSE(big.Close());
}
#endif

TEST(SeqWriter, CreateFailsForAMissingDirectory) {
  TempDir dir;
  SeqFileWriter w;
  EXPECT_FALSE(w.Create(dir.Path("no/such/dir.seq").c_str()));
  EXPECT_FALSE(w.created());
}

// Reads a whole file as a load does and describes what it met: each record's
// bytes in brackets, then END, BAD (prefix), SHORT or LINEEND.
std::string ReadThrough(const std::string& bytes) {
  TempDir dir;
  std::string path = dir.Path("in.seq");
  WriteAll(path, bytes);
  SeqFileReader r;
  if (!r.Open(path.c_str())) return "OPEN";
  std::string out;
  for (;;) {
    int32_t length = 0;
    SeqPrefix p = r.ReadPrefix(&length);
    if (p == SeqPrefix::kEnd) return out + "END";
    if (p == SeqPrefix::kBad) {
      EXPECT_TRUE(r.ended());
      return out + "BAD";
    }
    // Never more room than the file could fill: a short record shows as such.
    size_t want = static_cast<size_t>(length);
    if (want > bytes.size()) return out + "SHORT";
    std::string rec(want, '\0');
    if (r.ReadBytes(&rec[0], want) != want) return out + "SHORT";
    if (!r.ReadLineEnd()) return out + "LINEEND";
    out += "[" + rec + "]";
  }
}

TEST(SeqReader, RulesOfTheFormat) {
  const std::string d18(17, '0');
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"\x1a", "END"},
      {"3,abc\r\n\x1a", "[abc]END"},
      {"3 abc\r\n\x1a", "[abc]END"},
      {"0000000003,abc\r\n\x1a", "[abc]END"},
      {"3,abc\r\n2,de\r\n\x1a", "[abc][de]END"},
      {std::string("5,\x1a\r\n,1\r\n\x1a"), std::string("[\x1a\r\n,1]END")},
      {d18 + "3,abc\r\n\x1a", "[abc]END"},  // 18 digits
      {d18 + "3 abc\r\n\x1a", "[abc]END"},
      {"0" + d18 + "3,abc\r\n\x1a", "BAD"},  // 19 digits
      {d18 + "3\x1a", "BAD"},                // 18 digits, no separator
      {d18 + "3", "BAD"},
      {"0,\r\n\x1a", "BAD"},
      {"000,\r\n\x1a", "BAD"},
      {",abc\r\n\x1a", "BAD"},
      {" abc\r\n\x1a", "BAD"},
      {"3x,abc\r\n\x1a", "BAD"},
      {"-3,abc\r\n\x1a", "BAD"},
      {"12\x1a", "END"},  // digits dropped
      {"3,abc\r\n12\x1a", "[abc]END"},
      {"", "BAD"},
      {"3,abc\r\n", "[abc]BAD"},  // no end mark
      {"3,abc", "LINEEND"},
      {"3,abc\n\r\x1a", "LINEEND"},
      {"3,abcXY\x1a", "LINEEND"},
      {"3,abc\r", "LINEEND"},
      {"5,abc", "SHORT"},
      {"2147483648,x", "BAD"},  // beyond 32 bits signed
      {"2147483647,x", "SHORT"},
      {"99999999999999999,x", "BAD"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadThrough(c.bytes), c.want) << "input: " << c.bytes;
}

TEST(SeqReader, ReadAfterTheEndStaysEnded) {
  TempDir dir;
  std::string path = dir.Path("in.seq");
  WriteAll(path, std::string("\x1a"
                             "3,abc\r\n"));
  SeqFileReader r;
  ASSERT_TRUE(r.Open(path.c_str()));
  int32_t length = 0;
  EXPECT_EQ(r.ReadPrefix(&length), SeqPrefix::kEnd);
  EXPECT_TRUE(r.ended());
  EXPECT_EQ(r.ReadPrefix(&length), SeqPrefix::kBad);
  EXPECT_TRUE(r.Close());
}

TEST(SeqReader, OpenFailsForAMissingFile) {
  TempDir dir;
  SeqFileReader r;
  EXPECT_FALSE(r.Open(dir.Path("missing.seq").c_str()));
}

// A long record written in pieces reads back whole, in pieces of any size.
TEST(SeqFormat, LongRecordRoundTrip) {
  TempDir dir;
  std::string path = dir.Path("rt.seq");
  std::string rec = Pattern(200000, 9);
  SeqFileWriter w;
  ASSERT_TRUE(w.Create(path.c_str()));
  ASSERT_TRUE(w.BeginLong());
  for (size_t at = 0; at < rec.size(); at += 56976) {
    size_t n = rec.size() - at < 56976 ? rec.size() - at : 56976;
    ASSERT_TRUE(w.AddPiece(rec.data() + at, static_cast<uint32_t>(n)));
  }
  ASSERT_TRUE(w.EndLong());
  ASSERT_TRUE(w.WriteRecord("ok", 2));
  ASSERT_TRUE(w.WriteEndMark());
  ASSERT_TRUE(w.Close());

  SeqFileReader r;
  ASSERT_TRUE(r.Open(path.c_str()));
  int32_t length = 0;
  ASSERT_EQ(r.ReadPrefix(&length), SeqPrefix::kRecord);
  ASSERT_EQ(length, 200000);
  std::string back(200000, '\0');
  size_t at = 0;
  for (size_t piece : {size_t(57000), size_t(1), size_t(56980), size_t(86019)}) {
    ASSERT_EQ(r.ReadBytes(&back[at], piece), piece);
    at += piece;
  }
  EXPECT_EQ(back, rec);
  EXPECT_TRUE(r.ReadLineEnd());
  EXPECT_EQ(r.ReadPrefix(&length), SeqPrefix::kRecord);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(r.position(), static_cast<int64_t>(11 + 200000 + 2 + 2));
}

// Offsets beyond 32 bits: a long record whose prefix gap lies past 4 GiB is
// patched in place, and the reader walks the whole file. Writes about 4.3 GB,
// so it runs only when KDX_LARGE_FILE_TESTS is set.
TEST(SeqFormat, BeyondFourGiB) {
  if (std::getenv("KDX_LARGE_FILE_TESTS") == nullptr)
    GTEST_SKIP() << "KDX_LARGE_FILE_TESTS not set";
  TempDir dir;
  std::string path = dir.Path("big.seq");
  const std::string rec = Pattern(57000, 5);
  const uint32_t kCount = 75400;  // 75400 entries of 57008 bytes: past 2^32
  std::string tail = Pattern(100000, 6);
  {
    SeqFileWriter w;
    ASSERT_TRUE(w.Create(path.c_str()));
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_TRUE(w.WriteRecord(rec.data(), 57000));
    ASSERT_TRUE(w.BeginLong());
    ASSERT_TRUE(w.AddPiece(tail.data(), 60000));
    ASSERT_TRUE(w.AddPiece(tail.data() + 60000, 40000));
    ASSERT_TRUE(w.EndLong());
    ASSERT_TRUE(w.WriteEndMark());
    ASSERT_TRUE(w.Close());
  }
  const int64_t gap = static_cast<int64_t>(kCount) * 57008;
  ASSERT_GT(gap, int64_t(1) << 32);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(gap));
  std::string got(11 + 100000 + 3, '\0');
  in.read(&got[0], static_cast<std::streamsize>(got.size()));
  ASSERT_TRUE(in.good());
  EXPECT_EQ(got, "0000100000," + tail + "\r\n\x1a");

  SeqFileReader r;
  ASSERT_TRUE(r.Open(path.c_str()));
  std::string buf(100000, '\0');
  uint32_t entries = 0;
  int32_t length = 0;
  SeqPrefix p;
  while ((p = r.ReadPrefix(&length)) == SeqPrefix::kRecord) {
    ASSERT_LE(length, 100000);
    ASSERT_EQ(r.ReadBytes(&buf[0], static_cast<size_t>(length)), static_cast<size_t>(length));
    ASSERT_TRUE(r.ReadLineEnd());
    ++entries;
  }
  EXPECT_EQ(p, SeqPrefix::kEnd);
  EXPECT_EQ(entries, kCount + 1);
  EXPECT_EQ(buf, tail);
  EXPECT_EQ(r.position(), gap + 11 + 100000 + 2 + 1);
}

}  // namespace
}  // namespace kdx
