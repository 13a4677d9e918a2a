// kdxutil check and kdxutil salvage over damaged data files: a table of
// small damage fixtures (meta, branch and leaf pages, truncation, a zeroed
// page, a page reached twice, a long record's damaged chunk, an owner seal
// that cannot be read), and a seeded run of random single-byte flips over a
// loaded two-key file with long records in which every copy is saved,
// checked and salvaged: a save either gives exactly the healthy records or
// fails having passed on only whole ones, check finds every copy a save
// refused or got wrong, salvage writes only whole records of the healthy
// file, in their order, and loses at most the records of one page (a long
// record's chunk: that record alone); neither ever changes the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli_support.h"
#include "engine_test_support.h"
#include "frame/bytes.h"
#include "records.h"
#include "test_support.h"

namespace kdxutil {
namespace {

using kdx::Bytes;
using kdx::GetU16;
using kdx::GetU32;
using kdx::GetU64;

constexpr size_t kPage = 4096;
constexpr size_t kRecordCount = 700;

// Variable-length records of at least 12 bytes: key 0 a unique 8-digit
// number, key 1 four bytes with duplicates; every 173rd record is long
// (66,000 to 90,000 bytes: two chunks).
std::vector<uint8_t> Layout() {
  return kdx::MakeLayout(12, 4096, KDX_FF_VARIABLE,
                         {kdx::SegDef{1, 8}, kdx::SegDef{9, 4, KDX_KF_DUPLICATES}});
}

std::vector<Bytes> Records() {
  std::vector<Bytes> r;
  for (size_t i = 0; i < kRecordCount; ++i) {
    std::string id = std::to_string(10000000 + (i * 7919) % 9000000);
    size_t n = i % 173 == 5 ? 66000 + (i * 13331) % 24000 : 12 + (i * 37) % 150;
    r.push_back(kdx::Rec(n, static_cast<unsigned>(i), id + (i % 3 ? "aaaa" : "bbbb")));
  }
  return r;
}

// The records of a sequential file in either prefix form ("%u," or the
// 10-digit one), up to its end mark or the first record cut short.
std::vector<Bytes> SeqFileRecords(const std::string& path) {
  Bytes b = kdx::FileExists(path) ? kdx::ReadAll(path) : Bytes();
  std::vector<Bytes> out;
  size_t at = 0;
  while (at < b.size() && b[at] != 26) {
    size_t n = 0, digits = 0;
    while (at < b.size() && b[at] >= '0' && b[at] <= '9') n = n * 10 + (b[at++] - '0'), ++digits;
    if (digits == 0 || at >= b.size() || b[at] != ',') break;
    ++at;
    if (at + n + 2 > b.size() || b[at + n] != '\r' || b[at + n + 1] != '\n') break;
    out.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n + 2;
  }
  return out;
}

// True when `part` is `whole` with some records left out, in order.
bool InOrderSubset(const std::vector<Bytes>& part, const std::vector<Bytes>& whole) {
  size_t j = 0;
  for (const Bytes& r : part) {
    while (j < whole.size() && whole[j] != r) ++j;
    if (j == whole.size()) return false;
    ++j;
  }
  return true;
}

// LMDB's pages as the tests pick them: kind and, on branch and leaf pages,
// the node count and the size of the first key (a branch's first non-empty
// one).
struct PageInfo {
  size_t pgno;
  uint16_t flags;
  size_t nodes;
  size_t keySize;
  size_t firstNodeAt;
};

uint64_t LastPage(const Bytes& f) {
  uint64_t t0 = GetU64(f.data(), 144), t1 = GetU64(f.data(), kPage + 144);
  return GetU64(f.data(), (t1 > t0 ? kPage : 0) + 136);
}

std::vector<PageInfo> Pages(const Bytes& f) {
  std::vector<PageInfo> out;
  for (size_t p = 2; p <= LastPage(f); ++p) {
    const uint8_t* pg = f.data() + p * kPage;
    PageInfo i{p, GetU16(pg, 10), 0, 0, 0};
    if (i.flags == 1 || i.flags == 2) {
      i.nodes = (GetU16(pg, 12) - 16) / 2;
      i.firstNodeAt = GetU16(pg, 16);
      // A branch's first key is empty: its second one tells the database.
      size_t keyed = i.flags == 1 && i.nodes > 1 ? GetU16(pg, 18) : i.firstNodeAt;
      i.keySize = GetU16(pg + keyed, 6);
    }
    out.push_back(i);
  }
  return out;
}

// The first page of `flags` whose first node has a key of `keySize` bytes
// (0: any), or 0.
size_t FindPage(const Bytes& f, uint16_t flags, size_t keySize, size_t minNodes = 1) {
  for (const PageInfo& i : Pages(f))
    if (i.flags == flags && (keySize == 0 || i.keySize == keySize) && i.nodes >= minNodes) return i.pgno;
  return 0;
}

// The most records one records leaf page holds.
size_t MostRecordsOnAPage(const Bytes& f) {
  size_t most = 0;
  for (const PageInfo& i : Pages(f))
    if (i.flags == 2 && i.keySize == 4) most = std::max(most, i.nodes);
  return most;
}

class CliCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    healthy_ = dir_.Path("healthy.dat");
    ASSERT_EQ(kdx::RmCreate(healthy_, Layout()), 0);
    records_ = Records();
    kdx::WriteAll(dir_.Path("healthy.seq"), kdx::SeqText(records_));
    CliRun r = RunCaptured("load", {dir_.Path("healthy.seq"), healthy_});
    ASSERT_EQ(r.exit, kExitOk) << r.err;
    file_ = kdx::ReadAll(healthy_);
  }

  // Check and salvage of `copy` (the bytes of a damaged file): their exit
  // codes and the records salvage wrote; both leave the file as it was.
  struct Result {
    int check, salvage;
    std::string checkOut, salvageErr;
    std::vector<Bytes> salvaged;
  };
  Result CheckAndSalvage(const Bytes& copy, bool skipSeal = true) {
    std::string path = dir_.Path("copy.dat"), seq = dir_.Path("salvaged.seq");
    kdx::WriteAll(path, copy);
    std::remove(seq.c_str());
    std::remove((seq + ".partial").c_str());
    Result r;
    CliRun c = RunCaptured("check", {path});
    r.check = c.exit;
    r.checkOut = c.out;
    std::vector<std::string> args = {path, seq};
    if (skipSeal) args.push_back("--skip-owner-seal");
    CliRun s = RunCaptured("salvage", args);
    r.salvage = s.exit;
    r.salvageErr = s.err;
    r.salvaged = SeqFileRecords(seq);
    EXPECT_TRUE(kdx::ReadAll(path) == copy) << "check or salvage changed the file";
    return r;
  }

  kdx::TempDir dir_;
  std::string healthy_;
  std::vector<Bytes> records_;
  Bytes file_;
};

TEST_F(CliCheck, TheHealthyFileIsCleanAndSalvageWritesWhatSaveWrites) {
  CliRun c = RunCaptured("check", {healthy_});
  EXPECT_EQ(c.exit, kExitOk) << c.out;
  EXPECT_NE(c.out.find("0 findings;"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find(std::to_string(kRecordCount) + " records read whole, 0 damaged"), std::string::npos)
      << c.out;
  CliRun j = RunCaptured("check", {healthy_, "--json"});
  EXPECT_EQ(j.exit, kExitOk);
  EXPECT_NE(j.out.find("\"clean\": true"), std::string::npos) << j.out;
  CliRun s = RunCaptured("salvage", {healthy_, dir_.Path("salvaged.seq")});
  EXPECT_EQ(s.exit, kExitOk) << s.err;
  CliRun v = RunCaptured("save", {healthy_, dir_.Path("saved.seq")});
  ASSERT_EQ(v.exit, kExitOk) << v.err;
  EXPECT_TRUE(kdx::ReadAll(dir_.Path("salvaged.seq")) == kdx::ReadAll(dir_.Path("saved.seq")));
  EXPECT_TRUE(SeqFileRecords(dir_.Path("salvaged.seq")) == records_);
  EXPECT_TRUE(kdx::ReadAll(healthy_) == file_);
}

TEST_F(CliCheck, UsageAndFilesThatCannotBeChecked) {
  EXPECT_EQ(RunCaptured("check", {}).exit, kExitUsage);
  EXPECT_EQ(RunCaptured("check", {healthy_, healthy_}).exit, kExitUsage);
  EXPECT_EQ(RunCaptured("salvage", {healthy_}).exit, kExitUsage);
  EXPECT_EQ(RunCaptured("salvage", {healthy_, healthy_}).exit, kExitUsage);
  CliRun missing = RunCaptured("check", {dir_.Path("none.dat")});
  EXPECT_EQ(missing.exit, kExitFailure);
  EXPECT_NE(missing.err.find("cannot check the file"), std::string::npos) << missing.err;
  // A writer holds the file: no snapshot to check, so nothing is checked.
  {
    kdx::RmFile writer;
    ASSERT_EQ(writer.Open(healthy_), 0);
    ASSERT_EQ(writer.Insert(kdx::Rec(20, 1, "99999999aaaa")), 0);
    CliRun busy = RunCaptured("check", {healthy_});
    EXPECT_EQ(busy.exit, kExitFailure);
    EXPECT_NE(busy.err.find("status 85"), std::string::npos) << busy.err;
    EXPECT_EQ(RunCaptured("salvage", {healthy_, dir_.Path("busy.seq")}).exit, kExitFailure);
    EXPECT_FALSE(kdx::FileExists(dir_.Path("busy.seq")));
  }
  // An owned file: the owner name as every command takes it.
  std::string owned = dir_.Path("owned.dat");
  ASSERT_EQ(kdx::RmCreateOwned(owned, "Secret", Layout()), 0);
  kdx::WriteAll(dir_.Path("owner.txt"), std::string("Secret\n"));
  kdx::WriteAll(dir_.Path("wrong.txt"), std::string("Other\n"));
  EXPECT_EQ(RunCaptured("check", {owned}).exit, kExitFailure);
  EXPECT_EQ(RunCaptured("check", {owned, "--owner-file", dir_.Path("wrong.txt")}).exit, kExitFailure);
  EXPECT_EQ(RunCaptured("check", {owned, "--owner-file", dir_.Path("owner.txt")}).exit, kExitOk);
  CliRun s = RunCaptured("salvage", {owned, dir_.Path("o.seq")});
  EXPECT_EQ(s.exit, kExitFailure);
  EXPECT_FALSE(kdx::FileExists(dir_.Path("o.seq")));
  EXPECT_EQ(RunCaptured("salvage", {owned, dir_.Path("o.seq"), "--owner-file", dir_.Path("owner.txt")}).exit,
            kExitOk);
}

// The owner seal lives in the header record, on a leaf page of the meta
// database: when it cannot be read, salvage says so and goes on only with
// --skip-owner-seal.
TEST_F(CliCheck, AnUnreadableOwnerSealStopsSalvageUntilItIsSkipped) {
  Bytes copy = file_;
  size_t pg = 0;
  for (const PageInfo& i : Pages(copy)) {
    const uint8_t* node = copy.data() + i.pgno * kPage + i.firstNodeAt;
    if (i.flags == 2 && i.keySize == 6 && std::string(node + 8, node + 14) == "counts") pg = i.pgno;
  }
  ASSERT_NE(pg, 0u);
  // The header record is the second node ("counts" < "header"): a byte of its salt.
  size_t at = GetU16(copy.data() + pg * kPage, 18);
  copy[pg * kPage + at + 8 + 6 + 30] ^= 0x40;
  Result r = CheckAndSalvage(copy, false);
  EXPECT_EQ(r.check, kExitDamage) << r.checkOut;
  EXPECT_NE(r.checkOut.find("header record"), std::string::npos) << r.checkOut;
  EXPECT_EQ(r.salvage, kExitFailure);
  EXPECT_NE(r.salvageErr.find("--skip-owner-seal"), std::string::npos) << r.salvageErr;
  EXPECT_TRUE(r.salvaged.empty());
  Result skipped = CheckAndSalvage(copy, true);
  EXPECT_EQ(skipped.salvage, kExitOk) << skipped.salvageErr;
  EXPECT_TRUE(skipped.salvaged == records_);
}

TEST_F(CliCheck, DamageTable) {
  size_t perPage = MostRecordsOnAPage(file_);
  ASSERT_GT(perPage, 1u);
  size_t recordsBranch = FindPage(file_, 1, 4, 3);
  size_t recordsLeaf = FindPage(file_, 2, 4, 5);
  // A leaf of key 0 (8-byte values, each a 4-byte position) and a chunk's
  // overflow run, named by a node of a chunks leaf (8-byte keys too).
  size_t keyLeaf = 0, chunkRun = 0;
  for (const PageInfo& i : Pages(file_)) {
    const uint8_t* node = file_.data() + i.pgno * kPage + i.firstNodeAt;
    if (i.flags == 2 && i.keySize == 8 && (GetU16(node, 4) & 1)) chunkRun = GetU64(node, 16);
    if (i.flags == 2 && i.keySize == 8 && GetU16(node, 4) == 0 && GetU16(node, 0) == 4) keyLeaf = i.pgno;
  }
  ASSERT_NE(recordsBranch, 0u);
  ASSERT_NE(recordsLeaf, 0u);
  ASSERT_NE(keyLeaf, 0u);
  ASSERT_NE(chunkRun, 0u);
  uint64_t t0 = GetU64(file_.data(), 144), t1 = GetU64(file_.data(), kPage + 144);
  size_t newer = t1 > t0 ? 1 : 0, older = 1 - newer;
  struct Case {
    const char* name;
    std::function<void(Bytes*)> damage;
    const char* finding;  // in check's output
    size_t mostLost;      // records salvage may lose
  } cases[] = {
      {"the older meta page's transaction id made the highest",
       [&](Bytes* f) { (*f)[older * kPage + 144 + 5] ^= 0x01; }, "do not follow each other", 0},
      {"the newer meta page's magic", [&](Bytes* f) { (*f)[newer * kPage + 17] ^= 0x10; },
       "meta page", 0},
      {"the newer meta page's main root", [&](Bytes* f) { (*f)[newer * kPage + 88 + 40] ^= 0x01; },
       "", 0},
      {"a records branch node's child", [&](Bytes* f) {
         uint8_t* pg = f->data() + recordsBranch * kPage;
         pg[GetU16(pg, 18)] ^= 0x01;
       }, "records", perPage},
      {"a page reached twice: a branch names its first child again", [&](Bytes* f) {
         uint8_t* pg = f->data() + recordsBranch * kPage;
         std::copy(pg + GetU16(pg, 16), pg + GetU16(pg, 16) + 4, pg + GetU16(pg, 18));
       }, "reached again", 0},
      {"a records leaf's node offset", [&](Bytes* f) { (*f)[recordsLeaf * kPage + 18] ^= 0x01; },
       "records", perPage},
      {"a byte of a record", [&](Bytes* f) {
         uint8_t* pg = f->data() + recordsLeaf * kPage;
         pg[GetU16(pg, 16) + 8 + 4 + 12 + 2] ^= 0x20;
       }, "CRC-32", 1},
      {"a key entry's value", [&](Bytes* f) {
         uint8_t* pg = f->data() + keyLeaf * kPage;
         pg[GetU16(pg, 16) + 8 + 3] ^= 0x01;
       }, "key.0", 0},
      {"a zeroed records leaf", [&](Bytes* f) {
         std::fill(f->begin() + static_cast<long>(recordsLeaf * kPage),
                   f->begin() + static_cast<long>((recordsLeaf + 1) * kPage), 0);
       }, "records", perPage},
      {"a long record's chunk", [&](Bytes* f) { (*f)[chunkRun * kPage + 3000] ^= 0x04; }, "chunk", 1},
      {"the file cut to half", [&](Bytes* f) { f->resize((LastPage(*f) + 1) / 2 * kPage); }, "",
       kRecordCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes copy = file_;
    c.damage(&copy);
    Result r = CheckAndSalvage(copy);
    EXPECT_EQ(r.check, kExitDamage) << r.checkOut;
    EXPECT_NE(r.checkOut.find(c.finding), std::string::npos) << r.checkOut;
    EXPECT_TRUE(r.salvage == kExitOk || r.salvage == kExitDamage) << r.salvageErr;
    EXPECT_TRUE(InOrderSubset(r.salvaged, records_));
    EXPECT_LE(records_.size() - r.salvaged.size(), c.mostLost) << r.salvageErr;
    EXPECT_EQ(r.salvage == kExitOk, r.salvaged.size() == records_.size()) << r.salvageErr;
  }
}

// Random single-byte flips over the pages the file uses.
TEST_F(CliCheck, SeededFlipsAreFoundAndSalvagedRecordByRecord) {
  size_t perPage = MostRecordsOnAPage(file_);
  uint64_t pages = LastPage(file_) + 1;
  uint32_t x = 20261225;
  auto next = [&]() { return x = x * 1103515245u + 12345u, x >> 8; };
  std::string path = dir_.Path("copy.dat");
  int copies = 0, refused = 0, wrong = 0, cut = 0, missed = 0;
  size_t recovered = 0, damagedRecords = 0;
  for (int n = 0; n < 250; ++n) {
    Bytes copy = file_;
    size_t at = next() % (pages * kPage);
    copy[at] ^= static_cast<uint8_t>(1u << (next() % 8));
    SCOPED_TRACE("byte " + std::to_string(at) + " (page " + std::to_string(at / kPage) + ")");
    kdx::WriteAll(path, copy);
    ++copies;
    bool exact = true;
    bool cutHere = false;
    for (const char* order : {"", "1"}) {
      std::string seq = dir_.Path("saved.seq");
      std::remove(seq.c_str());
      std::remove((seq + ".partial").c_str());
      std::vector<std::string> args = {path, seq};
      if (*order) args.insert(args.end(), {"--key", order});
      CliRun s = RunCaptured("save", args);
      std::vector<Bytes> got = SeqFileRecords(s.exit == kExitOk ? seq : seq + ".partial");
      std::vector<Bytes> sorted = got, all = records_;
      std::sort(sorted.begin(), sorted.end());
      std::sort(all.begin(), all.end());
      if (s.exit == kExitOk) {
        bool same = *order ? sorted == all : got == records_;
        // A save that exits 0 with other records (a key walk that repeats
        // one record and misses another) is wrong data: walks that check
        // order and counts make it none.
        if (!same) ++wrong;
        exact = exact && same;
      } else {
        // A failed save that passed on a record the file does not hold
        // whole (a long record cut where a chunk failed) is wrong data too:
        // reads that check a whole record first make it none.
        exact = false;
        if (!std::includes(all.begin(), all.end(), sorted.begin(), sorted.end())) cutHere = true;
      }
    }
    if (!exact) ++refused;
    if (cutHere) ++cut;
    Result r = CheckAndSalvage(copy);
    EXPECT_TRUE(r.check == kExitOk || r.check == kExitDamage) << r.checkOut;
    if (!exact && r.check == kExitOk) ++missed;
    EXPECT_FALSE(!exact && r.check == kExitOk) << "check found nothing on a copy a save refused";
    EXPECT_TRUE(r.salvage == kExitOk || r.salvage == kExitDamage) << r.salvageErr;
    EXPECT_TRUE(InOrderSubset(r.salvaged, records_)) << "salvage wrote a record the file does not hold";
    EXPECT_LE(records_.size() - r.salvaged.size(), perPage) << r.salvageErr;
    if (!exact) {
      damagedRecords += records_.size();
      recovered += r.salvaged.size();
    }
  }
  std::printf("damage table: %d copies, %d refused or wrong by a save, %d saved with wrong data, %d "
              "failed saves that passed on a cut record, %d missed by check; salvage kept %zu of %zu "
              "records of those copies\n",
              copies, refused, wrong, cut, missed, recovered, damagedRecords);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(cut, 0);
  EXPECT_EQ(missed, 0);
}

}  // namespace
}  // namespace kdxutil
