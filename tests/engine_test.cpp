// The record manager engine through its call entry: every operation the
// library issues, its statuses, and the order of each key type and flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine_test_support.h"
#include "recmgr/recmgr.h"
#include "test_support.h"

namespace kdx {
namespace {

// Runs the engine's operations on files created under a TempDir and compares records, positions,
// lengths and statuses with values worked out by hand or held in memory. A layout goes to
// RmCreate, an RmFile opens the result, and its inserts and reads share one position block, so
// each test depends on the order of its calls. Walking key number 255 gives physical order, while
// other numbers walk a key. The ordering tests funnel through CheckOrder, which inserts ranked
// values shuffled and expects the ranks back in sequence. The last tests bypass RmFile's helpers
// to call the entry with dirty argument slots and to replay the library's own sequences through
// RecordManagerCall.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Fixed records of 8 bytes, one unique key over bytes 1-4.
std::vector<uint8_t> SimpleLayout() { return MakeLayout(8, 512, 0, {{1, 4}}); }

// The insertion order cccc, aaaa, bbbb differs from the key order, so the two walks cannot pass
// for each other. The same walks after the reopen show that both orders are kept in the file and
// not just in the open handle.
TEST(EngineOperations, InsertReadInKeyAndPhysicalOrderAndAfterReopen) {
  TempDir dir;
  std::string path = dir.Path("a.dat");
  ASSERT_EQ(RmCreate(path, SimpleLayout()), 0);
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (const char* r : {"cccc0001", "aaaa0002", "bbbb0003"}) ASSERT_EQ(f.Insert(r), 0);
    EXPECT_EQ(f.All(0), (std::vector<std::string>{"aaaa0002", "bbbb0003", "cccc0001"}));
    EXPECT_EQ(f.last, RM_STATUS_END_OF_FILE);
    EXPECT_EQ(f.All(255), (std::vector<std::string>{"cccc0001", "aaaa0002", "bbbb0003"}));
    EXPECT_EQ(f.Close(), 0);
  }
  RmFile g;
  ASSERT_EQ(g.Open(path), 0);
  EXPECT_EQ(g.All(0), (std::vector<std::string>{"aaaa0002", "bbbb0003", "cccc0001"}));
  EXPECT_EQ(g.All(255), (std::vector<std::string>{"cccc0001", "aaaa0002", "bbbb0003"}));
  // The key comes back in the key buffer on key reads.
  std::vector<uint8_t> r;
  ASSERT_EQ(g.Read(RM_OP_GET_FIRST, 0, &r), 0);
  EXPECT_EQ(std::string(g.key, g.key + 4), "aaaa");
}

// A step needs no current record: straight after an open, the first step next starts at the
// physical beginning. Once the end is reached, a further step next answers end of file again and
// does not wrap round.
TEST(EngineOperations, StepNextRightAfterOpenYieldsTheFirstRecord) {
  TempDir dir;
  std::string path = dir.Path("a.dat");
  ASSERT_EQ(RmCreate(path, SimpleLayout()), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  std::vector<uint8_t> r;
  EXPECT_EQ(f.Read(RM_OP_STEP_NEXT, 0, &r), RM_STATUS_END_OF_FILE);
  EXPECT_EQ(f.Read(RM_OP_STEP_FIRST, 0, &r), RM_STATUS_END_OF_FILE);
  EXPECT_EQ(f.Read(RM_OP_GET_FIRST, 0, &r), RM_STATUS_END_OF_FILE);
  ASSERT_EQ(f.Insert("zzzz0001"), 0);
  ASSERT_EQ(f.Insert("yyyy0002"), 0);
  // An insert leaves its record current, so the handle is closed and opened again to get back to
  // the state with no position.
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Read(RM_OP_STEP_NEXT, 0, &r), 0);
  EXPECT_EQ(r, Bytes("zzzz0001"));
  ASSERT_EQ(f.Read(RM_OP_STEP_NEXT, 0, &r), 0);
  EXPECT_EQ(r, Bytes("yyyy0002"));
  EXPECT_EQ(f.Read(RM_OP_STEP_NEXT, 0, &r), RM_STATUS_END_OF_FILE);
  EXPECT_EQ(f.Read(RM_OP_STEP_NEXT, 0, &r), RM_STATUS_END_OF_FILE);
}

TEST(EngineOperations, StatusesOfMisuse) {
  TempDir dir;
  std::string path = dir.Path("a.dat");
  ASSERT_EQ(RmCreate(path, SimpleLayout()), 0);
  RmFile f;
  std::vector<uint8_t> r;
  // Before open, and with a block of garbage.
  EXPECT_EQ(f.Read(RM_OP_STEP_FIRST, 0, &r), RM_STATUS_NOT_OPEN);
  std::memset(f.block, 0xA5, sizeof f.block);
  EXPECT_EQ(f.Read(RM_OP_STAT, 255, &r), RM_STATUS_NOT_OPEN);
  EXPECT_EQ(RmCall(RM_OP_CLOSE, nullptr, nullptr, nullptr, nullptr, 0, 0), RM_STATUS_NOT_OPEN);
  EXPECT_EQ(RmCall(RM_OP_STAT, nullptr, nullptr, nullptr, nullptr, 0, 0), RM_STATUS_NOT_OPEN);
  // The garbage is cleared before the opens that follow, since a block that counts as open is
  // refused with its own status.
  std::memset(f.block, 0, sizeof f.block);
  EXPECT_EQ(f.Open(dir.Path("missing.dat")), RM_STATUS_FILE_NOT_FOUND);
  // The file name travels in the key buffer, so a null pointer there means an open without a name.
  EXPECT_EQ(RmCall(RM_OP_OPEN, f.block, nullptr, nullptr, nullptr, 0, 0),
            RM_STATUS_INVALID_FILE_NAME);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.Open(path), RM_STATUS_BLOCK_IN_USE);
  EXPECT_EQ(RmCall(99, f.block, nullptr, nullptr, nullptr, 0, 0), RM_STATUS_INVALID_OPERATION);
  // The file has just been opened and nothing was read or inserted, so there is no record to
  // continue from and the position comes back as 0.
  EXPECT_EQ(f.Read(RM_OP_GET_NEXT, 0, &r), RM_STATUS_NO_CURRENT_RECORD);
  EXPECT_EQ(f.Position(), 0u);
  // The only key has number 0, so 1 is past the last key. The 255 used for physical walks is not a
  // key either, and a get by key refuses it.
  EXPECT_EQ(f.Read(RM_OP_GET_FIRST, 1, &r), RM_STATUS_INVALID_KEY_NUMBER);
  EXPECT_EQ(f.Read(RM_OP_GET_FIRST, 255, &r), RM_STATUS_INVALID_KEY_NUMBER);
  // A fixed-length file takes exactly 8 bytes: these are 5 and 13, one case on each side.
  EXPECT_EQ(f.Insert("short"), RM_STATUS_INVALID_RECORD_LENGTH);
  EXPECT_EQ(f.Insert("much too long"), RM_STATUS_INVALID_RECORD_LENGTH);
  ASSERT_EQ(f.Insert("kkkk0001"), 0);
  // Only the first four bytes form the key, so kkkk0002 collides with kkkk0001 although the
  // records differ. The physical walk after it shows that the refused insert left no record
  // behind.
  EXPECT_EQ(f.Insert("kkkk0002"), RM_STATUS_DUPLICATE_KEY);
  EXPECT_EQ(f.All(255).size(), 1u);
  // Appends need a variable-length file.
  uint8_t app[24] = {};
  // The request is well formed, 20 bytes of header and the 4 bytes announced at offset 12, which
  // leaves the fixed record length as the reason for the refusal.
  PutU32(app, 0, 0xA0000000u);
  PutU32(app, 4, 1);
  PutU32(app, 12, 4);
  uint32_t n = 24;
  EXPECT_EQ(RmCall(RM_OP_APPEND, f.block, app, &n, f.key, 255, 0),
            RM_STATUS_INVALID_RECORD_LENGTH);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.Close(), RM_STATUS_NOT_OPEN);
}

TEST(EngineOperations, ShortBufferGetsFirstBytesAndStatus22) {
  TempDir dir;
  std::string path = dir.Path("a.dat");
  ASSERT_EQ(RmCreate(path, SimpleLayout()), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert("abcd1234"), 0);
  std::vector<uint8_t> r;
  // Both routes to a record, physical and by key, must cut it alike: 5 bytes of room for abcd1234
  // yield abcd1 along with the status, not an empty buffer.
  for (uint16_t op : {RM_OP_STEP_FIRST, RM_OP_GET_FIRST}) {
    EXPECT_EQ(f.Read(op, 0, &r, 5), RM_STATUS_RECORD_TOO_LONG);
    EXPECT_EQ(r, Bytes("abcd1"));
  }
}

TEST(EngineOperations, PositionsAreStableAndFindTheRecordAgain) {
  TempDir dir;
  std::string path = dir.Path("a.dat");
  ASSERT_EQ(RmCreate(path, SimpleLayout()), 0);
  std::vector<std::pair<uint32_t, std::string>> seen;
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (const char* r : {"mmmm0001", "bbbb0002", "xxxx0003"}) {
      ASSERT_EQ(f.Insert(r), 0);
      // The position is taken right after the insert, while that record is current, and kept past
      // the close to be used on a new handle.
      seen.emplace_back(f.Position(), r);
    }
  }
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  for (auto& [pos, rec] : seen) {
    std::vector<uint8_t> buf(100, 0);
    // The position goes in through the first four bytes of the data buffer, and the record comes
    // back over it. The length works both ways too, room in and record length out, so both are set
    // again before each call.
    PutU32(buf.data(), 0, pos);
    uint32_t n = 100;
    ASSERT_EQ(RmCall(RM_OP_GET_DIRECT, f.block, buf.data(), &n, f.key, 255, 255), 0);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + n), rec);
    EXPECT_EQ(f.Position(), pos);
  }
  // Key order continues from a record found by position.
  std::vector<uint8_t> buf(100, 0);
  PutU32(buf.data(), 0, seen[0].first);
  uint32_t n = 100;
  ASSERT_EQ(RmCall(RM_OP_GET_DIRECT, f.block, buf.data(), &n, f.key, 255, 255), 0);
  std::vector<uint8_t> r;
  // The first position belongs to mmmm0001. By key the records run bbbb, mmmm, xxxx, so the next
  // one is xxxx0003, although bbbb0002 follows physically.
  ASSERT_EQ(f.Read(RM_OP_GET_NEXT, 0, &r), 0);
  EXPECT_EQ(r, Bytes("xxxx0003"));
  // None of these values is the position of a record: zero, a small offset and the largest 32-bit
  // number.
  for (uint32_t bad : {0u, 4u, 0xFFFFFFFFu}) {
    PutU32(buf.data(), 0, bad);
    n = 100;
    EXPECT_EQ(RmCall(RM_OP_GET_DIRECT, f.block, buf.data(), &n, f.key, 255, 255),
              RM_STATUS_INVALID_POSITION);
  }
  // Three bytes cannot hold the four-byte position, so the call is refused for its buffer before
  // any position could be looked up.
  n = 3;
  EXPECT_EQ(RmCall(RM_OP_GET_DIRECT, f.block, buf.data(), &n, f.key, 255, 255),
            RM_STATUS_DATA_BUFFER_SHORT);
}

// Variable-length records: insert, grow with appends, read in pieces.
class LongRecords : public ::testing::Test {
 protected:
  // The fixed part is 10 bytes and the key covers it whole. A record may be longer but not
  // shorter, and appended bytes land behind the key without changing it.
  void SetUp() override {
    path = dir.Path("v.dat");
    ASSERT_EQ(RmCreate(path, MakeLayout(10, 1024, KDX_FF_VARIABLE, {{1, 10}})), 0);
    ASSERT_EQ(f.Open(path), 0);
  }
  // Adds bytes to the end of the current record, so an insert or read must come first. The request
  // is a 20-byte header with the byte count at offset 12, followed by the data; the header bytes
  // not set here stay zero from the vector's construction.
  uint16_t Append(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> buf(20 + bytes.size());
    PutU32(buf.data(), 0, 0xA0000000u);
    PutU32(buf.data(), 4, 1);
    PutU32(buf.data(), 12, static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buf.begin() + 20);
    uint32_t n = static_cast<uint32_t>(buf.size());
    return RmCall(RM_OP_APPEND, f.block, buf.data(), &n, f.key, 255, 0);
  }
  // Reads the next part of the record at `pos`. One buffer carries the request in and the bytes
  // out, so `room` must be at least 20 for the writes below. Key number 254 asks for a piece where
  // 255 would ask for the whole record. Afterwards `out` is cut to the length the call reported.
  uint16_t Piece(uint32_t pos, uint32_t wanted, uint32_t room, std::vector<uint8_t>* out) {
    out->assign(room, 0);
    PutU32(out->data(), 0, pos);
    PutU32(out->data(), 4, 0xC0000000u);
    PutU32(out->data(), 8, 1);
    PutU32(out->data(), 16, wanted);
    uint32_t n = room;
    uint16_t st = RmCall(RM_OP_GET_DIRECT, f.block, out->data(), &n, f.key, 255, 254);
    out->resize(n);
    return st;
  }
  // Reads the current record whole: a 57000-byte read, then pieces.
  std::vector<uint8_t> ReadWhole(uint16_t op, uint8_t keyNumber) {
    std::vector<uint8_t> all, r;
    uint16_t st = f.Read(op, keyNumber, &r, 57000);
    // A fatal assertion returns without a value and so cannot be used in a function that returns a
    // vector; a non-fatal one records the failure and goes on.
    EXPECT_TRUE(st == 0 || st == RM_STATUS_RECORD_TOO_LONG);
    all = r;
    if (st == RM_STATUS_RECORD_TOO_LONG) {
      // Pieces are asked for by position, and the engine itself remembers how much was already
      // returned. A request takes 24 bytes, so 56976 is what remains of the 57000-byte buffer.
      uint32_t pos = f.Position();
      while ((st = Piece(pos, 56976, 57000, &r)) == 0) all.insert(all.end(), r.begin(), r.end());
      // The loop stops at any non-zero status, so this tells a record read to its end from a read
      // that failed halfway.
      EXPECT_EQ(st, RM_STATUS_NO_BYTES_LEFT);
    }
    return all;
  }
  // Members are destroyed in reverse order, so the file handle goes before the directory that
  // holds its file.
  TempDir dir;
  std::string path;
  RmFile f;
};

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same on each run
// and a failure can be repeated.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 g(seed);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

TEST_F(LongRecords, AppendedRecordOf64MiBReadsBackInPiecesAfterReopen) {
  const size_t total = (64u << 20) + 12345;
  std::vector<uint8_t> rec = Pattern(total, 7);
  // The key bytes are overwritten with known text, so that the rank of this record against the
  // short one below does not depend on the random pattern.
  std::copy_n("KEY0000001", 10, rec.begin());
  ASSERT_EQ(f.Insert(std::vector<uint8_t>(rec.begin(), rec.begin() + 57000)), 0);
  // Each append carries 56980 bytes, which with the 20-byte header fills 57000. After the first
  // 57000 bytes, 67064209 remain: 1176 full appends and a last one of 55729.
  for (size_t at = 57000; at < total; at += 56980) {
    size_t n = std::min<size_t>(56980, total - at);
    ASSERT_EQ(Append(std::vector<uint8_t>(rec.begin() + at, rec.begin() + at + n)), 0);
  }
  // Inserted second but with the smaller key, so the long record is first physically and second by
  // key. The reads below then reach it by both routes, and get next has to find it from its
  // neighbour.
  ASSERT_EQ(f.Insert("KEY0000000short"), 0);
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(ReadWhole(RM_OP_STEP_FIRST, 255), rec);
  EXPECT_EQ(ReadWhole(RM_OP_GET_FIRST, 0), Bytes("KEY0000000short"));
  EXPECT_EQ(ReadWhole(RM_OP_GET_NEXT, 0), rec);
}

TEST_F(LongRecords, PieceReadsFollowTheBytesAlreadyReturned) {
  std::vector<uint8_t> rec = Pattern(100, 3);
  ASSERT_EQ(f.Insert(rec), 0);
  std::vector<uint8_t> r;
  // The whole read with too little room hands over 34 bytes, and that count is where the first
  // piece starts. The 100 bytes then arrive as 34, 30 and 36.
  ASSERT_EQ(f.Read(RM_OP_STEP_FIRST, 255, &r, 34), RM_STATUS_RECORD_TOO_LONG);
  uint32_t pos = f.Position();
  // Asks for 40 but the buffer holds 30: 30 bytes, then 36, then none.
  ASSERT_EQ(Piece(pos, 40, 30, &r), 0);
  EXPECT_EQ(r, std::vector<uint8_t>(rec.begin() + 34, rec.begin() + 64));
  ASSERT_EQ(Piece(pos, 56976, 57000, &r), 0);
  EXPECT_EQ(r, std::vector<uint8_t>(rec.begin() + 64, rec.end()));
  EXPECT_EQ(Piece(pos, 56976, 57000, &r), RM_STATUS_NO_BYTES_LEFT);
  EXPECT_TRUE(r.empty());
  // A whole read starts the count again.
  ASSERT_EQ(f.Read(RM_OP_STEP_FIRST, 255, &r, 57000), 0);
  // The read before it returned all 100 bytes, so the count stands at the end and even a request
  // for 10 finds nothing.
  EXPECT_EQ(Piece(pos, 10, 57000, &r), RM_STATUS_NO_BYTES_LEFT);
  // Malformed descriptors and short buffers.
  std::vector<uint8_t> bad(57000, 0);
  PutU32(bad.data(), 0, pos);
  // Piece requests carry 0xC0000000 at this offset; another value is refused as a descriptor even
  // though the position is good.
  PutU32(bad.data(), 4, 0x12345678);
  uint32_t n = 57000;
  EXPECT_EQ(RmCall(RM_OP_GET_DIRECT, f.block, bad.data(), &n, f.key, 255, 254),
            RM_STATUS_BAD_DESCRIPTOR);
  // One byte less than the 24 a piece request takes.
  EXPECT_EQ(Piece(pos, 10, 23, &r), RM_STATUS_DATA_BUFFER_SHORT);
  EXPECT_EQ(Piece(9, 10, 100, &r), RM_STATUS_INVALID_POSITION);
}

TEST_F(LongRecords, BadAppendDescriptorsAndShortRecords) {
  // Nine bytes do not fill the 10-byte fixed part, even in a variable-length file. The refusal
  // also leaves no current record, which the append after it relies on.
  EXPECT_EQ(f.Insert("123456789"), RM_STATUS_INVALID_RECORD_LENGTH);
  EXPECT_EQ(Append({1, 2, 3}), RM_STATUS_NO_CURRENT_RECORD);
  ASSERT_EQ(f.Insert("1234567890"), 0);
  std::vector<uint8_t> buf(30, 0);
  PutU32(buf.data(), 0, 0xA0000000u);
  PutU32(buf.data(), 4, 1);
  PutU32(buf.data(), 12, 11);  // more than the 10 bytes that follow
  uint32_t n = 30;
  EXPECT_EQ(RmCall(RM_OP_APPEND, f.block, buf.data(), &n, f.key, 255, 0), RM_STATUS_BAD_DESCRIPTOR);
  // One byte less than the append header of 20.
  n = 19;
  EXPECT_EQ(RmCall(RM_OP_APPEND, f.block, buf.data(), &n, f.key, 255, 0),
            RM_STATUS_DATA_BUFFER_SHORT);
  // The refused appends must leave the record current and unchanged: the read below expects
  // exactly 13 bytes, the ten inserted and these three.
  ASSERT_EQ(Append(Bytes("abc")), 0);
  std::vector<uint8_t> r;
  ASSERT_EQ(f.Read(RM_OP_STEP_FIRST, 255, &r), 0);
  EXPECT_EQ(r, Bytes("1234567890abc"));
}

TEST(EngineStat, TrueLayoutWithCountsAndNeverPastTheLength) {
  TempDir dir;
  std::string path = dir.Path("s.dat");
  std::vector<uint8_t> acs(265, 0);
  // A collating sequence takes 265 bytes: one signature byte, an 8-byte name and a 256-byte table,
  // here one that maps each byte to itself.
  acs[0] = 0xAC;
  std::memcpy(&acs[1], "UPPER   ", 8);
  for (int c = 0; c < 256; ++c) acs[9 + c] = static_cast<uint8_t>(c);
  std::vector<uint8_t> layout = MakeLayout(
      20, 1024, KDX_FF_VARIABLE | KDX_FF_PREALLOCATE,
      {{1, 4, KDX_KF_DUPLICATES | KDX_KF_SEGMENTED | KDX_KF_MODIFIABLE},
       {5, 2, KDX_KF_DUPLICATES | KDX_KF_EXTENDED_TYPE, KDX_TYPE_INTEGER},
       {7, 3, KDX_KF_ALTERNATE | KDX_KF_NULL_ALL, 0, ' '}},
      {acs});
  PutU8(layout.data(), KDX_FS_DUPLICATE_POINTERS, 2);
  PutU16(layout.data(), KDX_FS_PREALLOCATION, 7);
  ASSERT_EQ(RmCreate(path, layout), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  // Each literal has 19 characters and its terminating zero is the 20th byte of the record. The
  // zero byte inside would end a C string early, so the records are built from a pointer and a
  // length.
  for (const char* r : {"aaaa\x01\x00xyz1234567890", "aaaa\x01\x00   1234567890",
                        "bbbb\x02\x00xyw1234567890"})
    ASSERT_EQ(f.Insert(std::vector<uint8_t>(r, r + 20)), 0);
  std::vector<uint8_t> s = f.Stat();
  ASSERT_EQ(f.last, 0);
  // A 16-byte file part, three segments of 16 bytes and one collating sequence, 329 bytes in
  // total.
  ASSERT_EQ(s.size(), 16u + 3 * 16 + 265);
  EXPECT_EQ(GetU16(s.data(), KDX_FS_RECORD_LENGTH), 20);
  EXPECT_EQ(GetU16(s.data(), KDX_FS_PAGE_SIZE), 1024);
  // Keys are counted, not segments: the segmented flag joins the first two of the three segments
  // into one key.
  EXPECT_EQ(GetU8(s.data(), KDX_FS_KEY_COUNT), 2);
  EXPECT_GE(GetU8(s.data(), KDX_FS_FILE_VERSION), 0x60);
  EXPECT_EQ(GetU32(s.data(), KDX_FS_RECORD_COUNT), 3u);
  EXPECT_EQ(GetU16(s.data(), KDX_FS_FILE_FLAGS), KDX_FF_VARIABLE | KDX_FF_PREALLOCATE);
  EXPECT_EQ(GetU8(s.data(), KDX_FS_DUPLICATE_POINTERS), 2);
  EXPECT_EQ(GetU16(s.data(), KDX_FS_PREALLOCATION), 7);
  const uint8_t* seg = s.data() + 16;
  EXPECT_EQ(GetU16(seg, KDX_SS_KEY_FLAGS), KDX_KF_DUPLICATES | KDX_KF_SEGMENTED | KDX_KF_MODIFIABLE);
  EXPECT_EQ(GetU32(seg, KDX_SS_UNIQUE_COUNT), 2u);  // aaaa\1 twice, bbbb\2
  EXPECT_EQ(GetU8(seg + 16, KDX_SS_EXTENDED_TYPE), KDX_TYPE_INTEGER);
  // The second segment still belongs to key 0 and the third starts key 1, so the reported numbers
  // follow the keys.
  EXPECT_EQ(GetU8(seg + 16, KDX_SS_KEY_NUMBER), 0);
  EXPECT_EQ(GetU8(seg + 32, KDX_SS_KEY_NUMBER), 1);
  EXPECT_EQ(GetU8(seg + 32, KDX_SS_NULL_VALUE), ' ');
  EXPECT_EQ(GetU32(seg + 32, KDX_SS_UNIQUE_COUNT), 2u);  // the blank one is null
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 64, s.end()), acs);
  // A short room: the first bytes only, nothing past them.
  std::vector<uint8_t> room(40, 0xEE);
  // The call is told of 20 bytes while the vector has 40, so a write past the stated length would
  // show up in the filler instead of damaging other memory.
  uint32_t n = 20;
  EXPECT_EQ(RmCall(RM_OP_STAT, f.block, room.data(), &n, f.key, 255, 255), RM_STATUS_RECORD_TOO_LONG);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + 20),
            std::vector<uint8_t>(s.begin(), s.begin() + 20));
  EXPECT_EQ(room[20], 0xEE);
}

// ---- Key orders ---------------------------------------------------------------

struct OrderCase {
  // Labels failures only and need not be unique: the four integer widths share one name.
  const char* name;
  // The position in here is a placeholder that EachTypeAndFlag replaces; length, flags and type
  // are what count.
  SegDef seg;
  std::vector<std::vector<uint8_t>> ascending;  // values in the key's order
};

// Gives the low `n` bytes of `v`, lowest first, for `n` up to 8. Le(300, 2) is 2C 01 and Le(-2, 2)
// is FE FF. The shift works on an unsigned copy, so negative values keep their two's complement
// bytes.
std::vector<uint8_t> Le(int64_t v, int n) {
  std::vector<uint8_t> b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  return b;
}

// Copies the bit pattern rather than converting the number, which keeps the sign of -0.0.
std::vector<uint8_t> F32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return Le(u, 4);
}

std::vector<uint8_t> F64(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return Le(static_cast<int64_t>(u), 8);
}

// Writes a length byte and then the text, so `s` may have at most n - 1 characters. Lstr("ab", 5)
// is 02 a b x x.
std::vector<uint8_t> Lstr(const std::string& s, int n) {
  std::vector<uint8_t> b(n, 'x');  // bytes past the length do not count
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}

// The terminator is written only when there is room: "abcd" in 4 bytes has none, and the key must
// then end at its full width. Bytes behind a terminator stay 'q', which must not affect the order.
std::vector<uint8_t> Zstr(const std::string& s, int n) {
  std::vector<uint8_t> b(n, 'q');
  std::copy(s.begin(), s.end(), b.begin());
  if (static_cast<int>(s.size()) < n) b[s.size()] = 0;
  return b;
}

// The values of a case must differ under its key, since these keys allow no duplicates and
// CheckOrder requires each insert to succeed.
std::vector<OrderCase> OrderCases() {
  const uint16_t T = KDX_KF_EXTENDED_TYPE;
  std::vector<OrderCase> c;
  c.push_back({"String", {1, 3}, {Bytes("ABC"), Bytes("ABD"), Bytes("abc")}});
  c.push_back({"StringDescending", {1, 3, KDX_KF_DESCENDING}, {Bytes("abc"), Bytes("ABD"), Bytes("ABC")}});
  // Compared as plain bytes, ABD and B@@ would both come before abc, so this order holds only if
  // case is folded.
  c.push_back({"StringCaseInsensitive", {1, 3, KDX_KF_CASE_OR_ACS_NUMBER},
               {Bytes("abc"), Bytes("ABD"), Bytes("abE"), Bytes("B@@")}});
  c.push_back({"Lstring", {1, 5, T, KDX_TYPE_LSTRING},
               {Lstr("", 5), Lstr("a", 5), Lstr("ab", 5), Lstr("abcd", 5), Lstr("b", 5)}});
  c.push_back({"Zstring", {1, 4, T, KDX_TYPE_ZSTRING},
               {Zstr("", 4), Zstr("a", 4), Zstr("ab", 4), Zstr("abcd", 4), Zstr("b", 4)}});
  for (int n : {1, 2, 4, 8}) {
    // The lowest value of the width, for example -32768 for two bytes. Eight bytes take the
    // constant, because the shifted value would not fit in an int64_t.
    int64_t lo = n == 8 ? INT64_MIN : -(int64_t(1) << (8 * n - 1));
    c.push_back({"Integer", {1, static_cast<uint16_t>(n), T, KDX_TYPE_INTEGER},
                 {Le(lo, n), Le(-2, n), Le(-1, n), Le(0, n), Le(1, n), Le(100, n), Le(-lo - 1, n)}});
  }
  c.push_back({"AutoInc", {1, 4, T, KDX_TYPE_AUTOINC}, {Le(-5, 4), Le(0, 4), Le(7, 4), Le(70000, 4)}});
  c.push_back({"IntegerDescending", {1, 2, T | KDX_KF_DESCENDING, KDX_TYPE_INTEGER},
               {Le(300, 2), Le(1, 2), Le(-1, 2), Le(-300, 2)}});
  // The pair 255 and 256 is the telling one: stored as FF 00 00 and 00 01 00, they would come out
  // reversed if compared byte by byte from the front.
  c.push_back({"Unsigned", {1, 3, T, KDX_TYPE_UNSIGNED},
               {Le(0, 3), Le(1, 3), Le(255, 3), Le(256, 3), Le(0xFFFFFF, 3)}});
  c.push_back({"BinaryFlag", {1, 2, KDX_KF_BINARY}, {Le(1, 2), Le(255, 2), Le(256, 2), Le(0xFFFF, 2)}});
  // Negative and positive zero are listed as two values, so the key must keep them apart, the
  // negative one first; treated as equal, the second would be refused as a duplicate.
  c.push_back({"Float4", {1, 4, T, KDX_TYPE_FLOAT},
               {F32(-1e30f), F32(-2.5f), F32(-0.0f), F32(0.0f), F32(1e-30f), F32(3.0f), F32(1e30f)}});
  c.push_back({"Float8", {1, 8, T, KDX_TYPE_FLOAT},
               {F64(-1e300), F64(-1.5), F64(0.0), F64(2.0), F64(1e300)}});
  // Other types order as unsigned bytes as stored.
  c.push_back({"DateAsBytes", {1, 4, T, KDX_TYPE_DATE},
               {{0, 0, 0, 9}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0xFF, 0, 0, 0}}});
  return c;
}

// Inserts the values shuffled (fixed seed), reads them back in key order.
void CheckOrder(const std::string& path, const std::vector<uint8_t>& layout,
                std::vector<std::vector<uint8_t>> ascending, uint16_t recLen, uint16_t keyOffset) {
  ASSERT_EQ(RmCreate(path, layout), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  std::vector<size_t> order(ascending.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  for (size_t i : order) {
    std::vector<uint8_t> rec(recLen, 0);
    std::copy(ascending[i].begin(), ascending[i].end(), rec.begin() + keyOffset);
    // The last byte lies outside the key and carries the value's rank, so the final loop can check
    // the order without decoding any key type. One byte limits a case to 256 values.
    rec[recLen - 1] = static_cast<uint8_t>(i);
    ASSERT_EQ(f.Insert(rec), 0) << i;
  }
  std::vector<std::string> got = f.All(0);
  // Fatal, because the loop below indexes by rank and a short or long result would make its
  // comparisons meaningless.
  ASSERT_EQ(got.size(), ascending.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(static_cast<uint8_t>(got[i].back()), i) << "rank " << i;
}

TEST(EngineKeyOrder, EachTypeAndFlag) {
  TempDir dir;
  int n = 0;
  for (const OrderCase& c : OrderCases()) {
    SCOPED_TRACE(c.name);
    SegDef seg = c.seg;
    // Key positions count from 1, so the key starts at the second byte, offset 1 for CheckOrder.
    // With one byte before it and the rank byte behind, the record is the key length plus 2, which
    // also tests a key that does not begin the record.
    seg.position = 2;
    CheckOrder(dir.Path("o" + std::to_string(n++) + ".dat"),
               MakeLayout(static_cast<uint16_t>(seg.length + 2), 512, 0, {seg}), c.ascending,
               static_cast<uint16_t>(seg.length + 2), 1);
  }
}

TEST(EngineKeyOrder, AlternateCollatingSequences) {
  TempDir dir;
  // A table that sorts digits before letters and folds case.
  std::vector<uint8_t> acs(265, 0);
  acs[0] = 0xAC;
  for (int c = 0; c < 256; ++c) {
    int v = c;
    // Digits map to 1 to 10 and lower case to upper case, so aBc and ABd compare as ABC and ABD;
    // by plain bytes ABd would come first.
    if (c >= '0' && c <= '9') v = c - '0' + 1;
    if (c >= 'a' && c <= 'z') v = c - 32;
    acs[9 + c] = static_cast<uint8_t>(v);
  }
  CheckOrder(dir.Path("ac.dat"), MakeLayout(4, 512, 0, {{1, 3, KDX_KF_ALTERNATE}}, {acs}),
             {Bytes("000"), Bytes("9zz"), Bytes("aBc"), Bytes("ABd"), Bytes("b00")}, 4, 0);
  // Two definitions, the segment naming the second one.
  std::vector<uint8_t> reversed(265, 0);
  reversed[0] = 0xAC;
  // The table turns the order round: z becomes 133, b 157, a 158 and A 190. With the first table
  // instead, aaa and AAA would be equal and the second insert refused, so a wrong choice of table
  // cannot pass.
  for (int c = 0; c < 256; ++c) reversed[9 + c] = static_cast<uint8_t>(255 - c);
  CheckOrder(dir.Path("ac2.dat"),
             MakeLayout(4, 512, 0, {{1, 3, KDX_KF_ALTERNATE | KDX_KF_CASE_OR_ACS_NUMBER, 0, 0, 0, 1}},
                        {acs, reversed}),
             {Bytes("zzz"), Bytes("bbb"), Bytes("aaa"), Bytes("AAA")}, 4, 0);
  // International sort rules order as case-insensitive text.
  std::vector<uint8_t> intl(265, 0);
  // A different signature byte from the 0xAC of the tables above is what selects this kind of
  // ordering.
  intl[0] = 0xAD;
  CheckOrder(dir.Path("ad.dat"), MakeLayout(4, 512, 0, {{1, 3, KDX_KF_ALTERNATE}}, {intl}),
             {Bytes("abc"), Bytes("ABD"), Bytes("abE")}, 4, 0);
}

TEST(EngineKeyOrder, SegmentedKeyAndSeveralKeys) {
  TempDir dir;
  std::string path = dir.Path("m.dat");
  // Key 0: integer descending then text; key 1: the last byte.
  ASSERT_EQ(RmCreate(path, MakeLayout(6, 512, 0,
                                      {{1, 2, KDX_KF_EXTENDED_TYPE | KDX_KF_DESCENDING | KDX_KF_SEGMENTED |
                                                  KDX_KF_DUPLICATES,
                                        KDX_TYPE_INTEGER},
                                       {3, 3, KDX_KF_DUPLICATES},
                                       {6, 1, KDX_KF_DUPLICATES}})),
            0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  // Builds a 6-byte record that matches the layout: a two-byte integer, three characters of text
  // and the tag that forms key 1.
  auto rec = [](int v, const char* s, char tag) {
    std::vector<uint8_t> r = Le(v, 2);
    r.insert(r.end(), s, s + 3);
    r.push_back(static_cast<uint8_t>(tag));
    return r;
  };
  ASSERT_EQ(f.Insert(rec(5, "bbb", 'a')), 0);
  ASSERT_EQ(f.Insert(rec(9, "zzz", 'c')), 0);
  ASSERT_EQ(f.Insert(rec(5, "aaa", 'b')), 0);
  ASSERT_EQ(f.Insert(rec(-3, "aaa", 'a')), 0);
  // Drops the two integer bytes, which are not printable text, so the expected lists stay
  // readable.
  auto tails = [](const std::vector<std::string>& all) {
    std::vector<std::string> t;
    for (auto& s : all) t.push_back(s.substr(2));
    return t;
  };
  // The descending flag applies to the integer segment alone: 9 comes first, then the two records
  // with 5 in ascending text order, aaa before bbb, and -3 last.
  EXPECT_EQ(tails(f.All(0)), (std::vector<std::string>{"zzzc", "aaab", "bbba", "aaaa"}));
  // Duplicates come in insertion order.
  EXPECT_EQ(tails(f.All(1)), (std::vector<std::string>{"bbba", "aaaa", "aaab", "zzzc"}));
}

TEST(EngineKeyOrder, UserKeyNumbersAndKeyOnlyFiles) {
  TempDir dir;
  std::string path = dir.Path("n.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(4, 512, KDX_FF_USE_KEY_NUMBERS | KDX_FF_KEY_ONLY,
                                      {{1, 2, 0, 0, 0, 5}, {3, 2, 0, 0, 0, 2}})),
            0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert("b1a2"), 0);
  ASSERT_EQ(f.Insert("a9b1"), 0);
  // Key 5 covers the first two bytes and key 2 the last two, and the records are chosen so that
  // the two orders are opposite.
  EXPECT_EQ(f.All(5), (std::vector<std::string>{"a9b1", "b1a2"}));
  EXPECT_EQ(f.All(2), (std::vector<std::string>{"b1a2", "a9b1"}));
  std::vector<uint8_t> r;
  // With user key numbers, a key answers only to the number in its definition; 0 is not an index
  // to the first key.
  EXPECT_EQ(f.Read(RM_OP_GET_FIRST, 0, &r), RM_STATUS_INVALID_KEY_NUMBER);
  std::vector<uint8_t> s = f.Stat();
  EXPECT_EQ(GetU8(s.data(), 16 + KDX_SS_KEY_NUMBER), 5);
  EXPECT_EQ(GetU8(s.data(), 32 + KDX_SS_KEY_NUMBER), 2);
  // Two keys with one number are refused.
  EXPECT_EQ(RmCreate(dir.Path("bad.dat"), MakeLayout(4, 512, KDX_FF_USE_KEY_NUMBERS,
                                                     {{1, 2, 0, 0, 0, 3}, {3, 2, 0, 0, 0, 3}})),
            RM_STATUS_INVALID_KEY_NUMBER);
}

TEST(EngineKeyOrder, NullKeysAreLeftOutOfTheirKey) {
  TempDir dir;
  std::string path = dir.Path("null.dat");
  // Key 0: all segments null (blank); key 1: any segment null (zero byte).
  ASSERT_EQ(RmCreate(path, MakeLayout(4, 512, 0,
                                      {{1, 1, KDX_KF_NULL_ALL | KDX_KF_SEGMENTED | KDX_KF_DUPLICATES, 0, ' '},
                                       {2, 1, KDX_KF_NULL_ALL | KDX_KF_DUPLICATES, 0, ' '},
                                       {3, 1, KDX_KF_NULL_ANY | KDX_KF_SEGMENTED | KDX_KF_DUPLICATES, 0, '0'},
                                       {4, 1, KDX_KF_NULL_ANY | KDX_KF_DUPLICATES, 0, '0'}})),
            0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  // Key 0 drops a record only if both of its bytes are blank, so "a 10" and " b01" stay. Key 1
  // drops it if either byte is the digit '0', so "a 10" and " b01" leave that key, and "  00" is
  // in neither. The physical walk still finds all six.
  for (const char* r : {"  11", "a 10", " b01", "  00", "cc11", "  11"}) ASSERT_EQ(f.Insert(r), 0);
  EXPECT_EQ(f.All(0), (std::vector<std::string>{" b01", "a 10", "cc11"}));
  EXPECT_EQ(f.All(1), (std::vector<std::string>{"  11", "cc11", "  11"}));
  EXPECT_EQ(f.All(255).size(), 6u);
  std::vector<uint8_t> s = f.Stat();
  EXPECT_EQ(GetU32(s.data(), 16 + KDX_SS_UNIQUE_COUNT), 3u);
  // Offset 48 is the third segment, the first of key 1. Its three entries share the value 11, so
  // one distinct value is counted.
  EXPECT_EQ(GetU32(s.data(), 48 + KDX_SS_UNIQUE_COUNT), 1u);
  // Null values never collide with a unique key's values.
  std::string p2 = dir.Path("null2.dat");
  ASSERT_EQ(RmCreate(p2, MakeLayout(2, 512, 0, {{1, 1, KDX_KF_NULL_ALL, 0, ' '}})), 0);
  RmFile g;
  ASSERT_EQ(g.Open(p2), 0);
  EXPECT_EQ(g.Insert(" 1"), 0);
  EXPECT_EQ(g.Insert(" 2"), 0);
  EXPECT_EQ(g.Insert("x3"), 0);
  EXPECT_EQ(g.Insert("x4"), RM_STATUS_DUPLICATE_KEY);
}

TEST(EngineKeyOrder, ManyRecordsInRandomOrder) {
  TempDir dir;
  std::string path = dir.Path("big.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(12, 512, 0, {{1, 8, KDX_KF_DUPLICATES}, {9, 4, KDX_KF_BINARY | KDX_KF_DUPLICATES}})), 0);
  std::mt19937 g(1234);
  std::vector<std::string> recs;
  {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (int i = 0; i < 20000; ++i) {
      std::string r(12, ' ');
      // Four letters in eight places give 65536 possible values for 20000 records, so repeated
      // keys are to be expected. The second key takes bytes of the full range.
      for (int j = 0; j < 8; ++j) r[j] = static_cast<char>('a' + g() % 4);
      for (int j = 8; j < 12; ++j) r[j] = static_cast<char>(g());
      recs.push_back(r);
      ASSERT_EQ(f.Insert(r), 0);
    }
  }
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  std::vector<std::string> sorted = recs;
  // The sort has to be stable, because records with equal keys are expected in insertion order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& a, const std::string& b) { return a.compare(0, 8, b, 0, 8) < 0; });
  EXPECT_EQ(f.All(0), sorted);
  std::vector<std::string> k1 = f.All(1);
  ASSERT_EQ(k1.size(), recs.size());
  auto num = [](const std::string& s) { return GetU32(s.data(), 8); };
  // Checks only that the numbers never decrease; the order among equal values of this key is not
  // compared here.
  for (size_t i = 1; i < k1.size(); ++i) ASSERT_LE(num(k1[i - 1]), num(k1[i]));
  EXPECT_EQ(f.All(255), recs);
}

// Only the low bits of each 32-bit argument slot count.
TEST(EngineOperations, IgnoresHighBitsOfArgumentSlots) {
  TempDir dir;
  std::string path = dir.Path("slots.dat");
  ASSERT_EQ(RmCreate(path, SimpleLayout()), 0);
  using Wide = uint16_t(RM_API*)(uint32_t, void*, void*, uint32_t*, void*, uint32_t, uint32_t);
  Wide call;
  auto entry = &RmCall;
  // Copies the entry's address into a pointer type with 32-bit parameters, so the calls below can
  // put stray bits above the ones that count.
  std::memcpy(&call, &entry, sizeof call);
  RmFile f;
  uint32_t n = 0;
  ASSERT_EQ(call(0xABCD0000u | RM_OP_OPEN, f.block, nullptr, &n, const_cast<char*>(path.c_str()),
                 0xFFFFFF00u | 255, 0x12345600u),
            0);
  std::vector<uint8_t> rec = Bytes("slot0001");
  n = 8;
  ASSERT_EQ(call(0x77770000u | RM_OP_INSERT, f.block, rec.data(), &n, f.key, 0xAB00u, 0xCD00u), 0);
  std::vector<uint8_t> out(8);
  n = 8;
  // The last slot is the key number and the one before it the key buffer length. The low byte of
  // 0xFFFFFF00 is 0, a valid key; reading more of the slot would give a number this file does not
  // have.
  ASSERT_EQ(call(0x10000u | RM_OP_GET_FIRST, f.block, out.data(), &n, f.key, 0x1FF, 0xFFFFFF00u), 0);
  EXPECT_EQ(out, rec);
  ASSERT_EQ(call(0x10000u | RM_OP_STEP_FIRST, f.block, out.data(), &n, f.key, 0x1FF, 0xFFFFFFFFu), 0);
  ASSERT_EQ(call(0xFFFF0000u | RM_OP_CLOSE, f.block, nullptr, nullptr, nullptr, 0, 0), 0);
}

}  // namespace
}  // namespace kdx

namespace kdx {
namespace {

// The call sequences of the library's save, copy and index build, through
// the library's own wrapper.
TEST(EngineCallerSequences, SaveProbeCopyLongRecordAndIndexCreate) {
  TempDir dir;
  std::string path = dir.Path("seq.dat");
  ASSERT_EQ(RmCreate(path, MakeLayout(4, 4096, KDX_FF_VARIABLE, {{1, 4, KDX_KF_DUPLICATES}})), 0);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert(std::string(40, 'p')), 0);
  ASSERT_EQ(f.Insert("abcd"), 0);
  ASSERT_EQ(f.Close(), 0);

  // The save's piece-read probe on a first record longer than 34 bytes.
  uint8_t block[128] = {};
  std::vector<uint8_t> buf(57000, 0);
  // The wrapper takes the name through a non-const pointer, so it gets a copy of its own.
  std::string name = path;
  uint16_t n = 9;
  ASSERT_EQ(RecordManagerCall(RM_OP_OPEN, block, buf.data(), &n, &name[0], 0), 0);
  n = 34;
  // The first record has 40 bytes, so this read returns 34 and leaves 6 for the piece read below.
  EXPECT_EQ(RecordManagerCall(RM_OP_STEP_FIRST, block, buf.data(), &n, nullptr, 0),
            RM_STATUS_RECORD_TOO_LONG);
  uint8_t pos[4];
  EXPECT_EQ(RecordManagerCall(RM_OP_GET_POSITION, block, pos, &n, nullptr, 0), 0);
  PutU32(buf.data(), 0, GetU32(pos, 0));
  PutU32(buf.data(), 4, 0xC0000000u);
  PutU32(buf.data(), 8, 1);
  PutU32(buf.data(), 12, 0);
  PutU32(buf.data(), 16, 34);
  PutU32(buf.data(), 20, 0);
  n = 34;
  uint8_t key[256];
  // Key number -2 is 254 in its low byte, the piece read; -1 likewise stands for 255. The request
  // asks for 34 bytes, but only the 6 not yet returned are left.
  EXPECT_EQ(RecordManagerCall(RM_OP_GET_DIRECT, block, buf.data(), &n, key, -2), 0);
  EXPECT_EQ(n, 6);
  // Statistics into the transfer buffer.
  n = 57000;
  EXPECT_EQ(RecordManagerCall(RM_OP_STAT, block, buf.data(), &n, key, -1), 0);
  // The file part and one segment, 16 bytes each; there is no collating sequence to add.
  EXPECT_EQ(n, 32);

  // The copy's long-record mode on an ordinary record: a whole read, then a
  // piece read that finds nothing left.
  n = 57000;
  // The step continues from the 40-byte record although a piece read and a statistics call came in
  // between, so neither may move the physical position.
  ASSERT_EQ(RecordManagerCall(RM_OP_STEP_NEXT, block, buf.data(), &n, key, 0), 0);
  EXPECT_EQ(n, 4);
  ASSERT_EQ(RecordManagerCall(RM_OP_GET_POSITION, block, pos, &n, nullptr, -1), 0);
  PutU32(buf.data(), 0, GetU32(pos, 0));
  PutU32(buf.data(), 4, 0xC0000000u);
  PutU32(buf.data(), 8, 1);
  PutU32(buf.data(), 16, 56980);
  n = 56980;
  EXPECT_EQ(RecordManagerCall(RM_OP_GET_DIRECT, block, buf.data(), &n, key, -2),
            RM_STATUS_NO_BYTES_LEFT);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(RecordManagerCall(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 0), 0);

  // The index build's create: length 16 x segments + 281, whatever the ACS
  // room holds, then the open with an empty owner name of length 0.
  std::vector<uint8_t> layout = MakeLayout(4 + 596, 512, 0, {{5, 596}});
  // Cuts or extends the layout to 297 bytes: 32 of definitions and 265 of collating sequence room
  // filled with 0xCC. The key does not ask for a collating sequence, so the create must not be
  // disturbed by that filler.
  layout.resize(16 * 1 + 281, 0xCC);
  std::string index = dir.Path("seq.idx");
  uint16_t st = 0;
  uint16_t page = 512;
  // Tries larger pages for as long as the create answers 26, 28 or 29; success or another status
  // ends the search. The length is set on each turn because the call may write to it.
  for (; page <= 4096; page = static_cast<uint16_t>(page + 512)) {
    PutU16(layout.data(), KDX_FS_PAGE_SIZE, page);
    n = static_cast<uint16_t>(layout.size());
    st = RecordManagerCall(RM_OP_CREATE, block, layout.data(), &n, &index[0], 0);
    if (st != 26 && st != 28 && st != 29) break;
  }
  ASSERT_EQ(st, 0);
  // A 596-byte key cannot fit in a 512-byte page, so the first try has to fail and the second
  // succeed.
  EXPECT_EQ(page, 1024);
  char empty = 0;
  n = 0;
  ASSERT_EQ(RecordManagerCall(RM_OP_OPEN, block, &empty, &n, &index[0], -1), 0);
  std::vector<uint8_t> rec(600, 'i');
  n = 600;
  EXPECT_EQ(RecordManagerCall(RM_OP_INSERT, block, rec.data(), &n, key, 0), 0);
  EXPECT_EQ(RecordManagerCall(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, -1), 0);
}

}  // namespace
}  // namespace kdx
