// The engine's key store against a model: each layout of key database
// (unique, with duplicates, longer than LMDB keeps, descending, null keys,
// two unique keys) takes records in key order, against it and at random,
// in small batches; after each call the duplicate answer, and at times the
// order of a walk through the open batch and the distinct counts, are the
// model's. Then the pages of the layout crafted as a hostile file would
// have them, and a file of the previous format refused with kdxutil's
// advice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/data_file_stat.h"
#include "cli_support.h"
#include "engine_test_support.h"
#include "test_support.h"

namespace kdx {
namespace {

struct KeyCase {
  const char* what;
  uint16_t recordLength;
  std::vector<SegDef> segments;  // one key each
};

// The model: the records inserted, in order of position.
struct Model {
  std::vector<SegDef> keys;
  std::vector<std::string> records;

  std::string Value(const std::string& r, size_t k) const {
    return r.substr(keys[k].position - 1, keys[k].length);
  }
  bool InKey(const std::string& r, size_t k) const {
    if (!(keys[k].flags & KDX_KF_NULL_ALL)) return true;
    std::string v = Value(r, k);
    return v.find_first_not_of(static_cast<char>(keys[k].nullValue)) != std::string::npos;
  }
  // The normalised value: descending inverts the bytes.
  std::string Norm(const std::string& r, size_t k) const {
    std::string v = Value(r, k);
    if (keys[k].flags & KDX_KF_DESCENDING)
      for (char& c : v) c = static_cast<char>(~static_cast<unsigned char>(c));
    return v;
  }
  bool Duplicate(const std::string& r) const {
    for (size_t k = 0; k < keys.size(); ++k) {
      if ((keys[k].flags & KDX_KF_DUPLICATES) || !InKey(r, k)) continue;
      for (const std::string& o : records)
        if (InKey(o, k) && Value(o, k) == Value(r, k)) return true;
    }
    return false;
  }
  std::vector<std::string> Order(size_t k) const {
    std::vector<size_t> at;
    for (size_t i = 0; i < records.size(); ++i)
      if (InKey(records[i], k)) at.push_back(i);
    std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) {
      return Norm(records[a], k) < Norm(records[b], k);
    });
    std::vector<std::string> out;
    for (size_t i : at) out.push_back(records[i]);
    return out;
  }
  uint32_t Distinct(size_t k) const {
    std::set<std::string> values;
    for (const std::string& r : records)
      if (InKey(r, k)) values.insert(Value(r, k));
    return static_cast<uint32_t>(values.size());
  }
};

uint32_t UniqueCount(RmFile& f, size_t segment) {
  std::vector<uint8_t> s = f.Stat();
  return GetU32(s.data(), KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * segment + KDX_SS_UNIQUE_COUNT);
}

// A value of `length` bytes from a small alphabet: many equal, and for long
// keys the same first 511 bytes with a different end.
std::string MakeValue(uint32_t n, uint16_t length) {
  std::string v(length, 'a');
  if (length > 511) {
    v[n % 3 * 7] = static_cast<char>('a' + n % 3);  // a few prefixes
    n /= 3;
  }
  for (size_t i = length; i-- > 0 && n > 0; n /= 5) v[i] = static_cast<char>('a' + n % 5);
  return v;
}

const KeyCase kCases[] = {
    {"unique", 16, {{1, 8}}},
    {"duplicates", 16, {{1, 8, KDX_KF_DUPLICATES}}},
    {"long unique", 620, {{1, 600}}},
    {"long with duplicates", 620, {{1, 600, KDX_KF_DUPLICATES}}},
    {"descending with duplicates", 16, {{1, 8, KDX_KF_DUPLICATES | KDX_KF_DESCENDING}}},
    {"descending unique", 16, {{1, 8, KDX_KF_DESCENDING}}},
    {"null keys", 16, {{1, 8, KDX_KF_DUPLICATES | KDX_KF_NULL_ALL, 0, ' '}}},
    {"unique null keys", 16, {{1, 8, KDX_KF_NULL_ALL, 0, ' '}}},
    // A duplicate in the second key takes the first key's entry out again.
    {"two unique keys", 16, {{1, 6}, {7, 4}}},
    {"unique and duplicates", 16, {{1, 6, KDX_KF_DUPLICATES}, {7, 4}}},
};

enum class Order { kAscending, kDescending, kRandom, kRunsAndDips };

// The value number of the i-th insert.
uint32_t ValueNumber(Order order, uint32_t i, std::mt19937& g) {
  switch (order) {
    case Order::kAscending: return i / 3;  // equal values in a row too
    case Order::kDescending: return 400 - i / 2;
    case Order::kRandom: return g() % 150;
    case Order::kRunsAndDips: return i % 17 == 16 ? g() % (i + 1) : i;  // below the last key now and then
  }
  return 0;
}

std::string MakeRecord(const KeyCase& c, Order order, uint32_t i, std::mt19937& g) {
  std::string r(c.recordLength, '.');
  for (size_t k = 0; k < c.segments.size(); ++k) {
    const SegDef& s = c.segments[k];
    uint32_t n = ValueNumber(order, i, g) + static_cast<uint32_t>(k) * (g() % 2);
    std::string v = MakeValue(n, s.length);
    if ((s.flags & KDX_KF_NULL_ALL) && g() % 5 == 0) v.assign(s.length, ' ');
    r.replace(s.position - 1, s.length, v);
  }
  // The rest of the record says which insert it was.
  std::string tag = std::to_string(i);
  r.replace(r.size() - tag.size(), tag.size(), tag);
  return r;
}

class EngineKeys : public ::testing::Test {
 protected:
  void SetUp() override { kdxutil::SetEnv("RMAPI32_BATCH_OPS", "7"); }
  void TearDown() override { kdxutil::SetEnv("RMAPI32_BATCH_OPS", "300000"); }
  TempDir dir;
};

TEST_F(EngineKeys, EveryLayoutAnswersAtTheCallAndWalksAsTheModel) {
  for (const KeyCase& c : kCases) {
    for (Order order : {Order::kAscending, Order::kDescending, Order::kRandom, Order::kRunsAndDips}) {
      SCOPED_TRACE(std::string(c.what) + ", order " + std::to_string(static_cast<int>(order)));
      std::string path = dir.Path("k.dat");
      ASSERT_EQ(RmCreate(path, MakeLayout(c.recordLength, 4096, 0, c.segments)), 0);
      Model model{c.segments, {}};
      std::mt19937 g(static_cast<unsigned>(order) * 31 + c.recordLength);
      {
        RmFile f, other;
        ASSERT_EQ(f.Open(path), 0);
        ASSERT_EQ(other.Open(path), 0);
        for (uint32_t i = 0; i < 240; ++i) {
          std::string r = MakeRecord(c, order, i, g);
          bool duplicate = model.Duplicate(r);
          // Half the inserts through a second block on the same file.
          ASSERT_EQ((i % 2 ? other : f).Insert(r), duplicate ? RM_STATUS_DUPLICATE_KEY : 0) << i;
          if (!duplicate) model.records.push_back(r);
          if (i % 37 == 36) {
            // Walks of the open batch, through either block.
            for (size_t k = 0; k < c.segments.size(); ++k) {
              ASSERT_EQ(f.All(static_cast<uint8_t>(k)), model.Order(k)) << "key " << k << " at " << i;
              EXPECT_EQ(f.last, RM_STATUS_END_OF_FILE);
              EXPECT_EQ(UniqueCount(other, k), model.Distinct(k)) << "key " << k;
            }
          }
        }
        EXPECT_EQ(f.All(255), model.records);
      }
      RmFile f;
      ASSERT_EQ(f.Open(path), 0);
      for (size_t k = 0; k < c.segments.size(); ++k) {
        EXPECT_EQ(f.All(static_cast<uint8_t>(k)), model.Order(k)) << "key " << k;
        EXPECT_EQ(UniqueCount(f, k), model.Distinct(k)) << "key " << k;
      }
      // A walk interrupted by inserts around its place (through another
      // block) goes on from it.
      if (c.segments.size() == 1) {
        RmFile other;
        ASSERT_EQ(other.Open(path), 0);
        std::vector<uint8_t> rec;
        std::vector<std::string> seen;
        uint16_t st = f.Read(RM_OP_GET_FIRST, 0, &rec);
        for (uint32_t i = 1000; st == 0; ++i) {
          seen.emplace_back(rec.begin(), rec.end());
          std::string r = MakeRecord(c, Order::kRandom, i, g);
          bool duplicate = model.Duplicate(r);
          ASSERT_EQ(other.Insert(r), duplicate ? RM_STATUS_DUPLICATE_KEY : 0);
          if (!duplicate) model.records.push_back(r);
          st = f.Read(RM_OP_GET_NEXT, 0, &rec);
          if (seen.size() > 400) break;
        }
        std::vector<std::string> all = model.Order(0);
        for (size_t i = 1; i < seen.size(); ++i) {
          auto a = std::find(all.begin(), all.end(), seen[i - 1]);
          auto b = std::find(all.begin(), all.end(), seen[i]);
          ASSERT_TRUE(a < b) << i;
        }
      }
      ASSERT_EQ(f.Close(), 0);
    }
  }
}

// Values in key order fill the pages: the same records loaded sorted make
// a file no larger than loaded at random.
TEST_F(EngineKeys, LoadInKeyOrderAppends) {
  kdxutil::SetEnv("RMAPI32_BATCH_OPS", "300000");
  KeyCase c = {"two keys", 40, {{1, 8}, {9, 12, KDX_KF_DUPLICATES}}};
  std::vector<std::string> records;
  for (uint32_t i = 0; i < 20000; ++i) {
    char r[41];
    std::snprintf(r, sizeof r, "%08u%012u%020u", i, i / 4, i);
    records.push_back(r);
  }
  auto load = [&](const std::vector<std::string>& rs) {
    std::string path = dir.Path("a.dat");
    EXPECT_EQ(RmCreate(path, MakeLayout(c.recordLength, 4096, 0, c.segments)), 0);
    RmFile f;
    EXPECT_EQ(f.Open(path), 0);
    for (const std::string& r : rs) EXPECT_EQ(f.Insert(r), 0);
    EXPECT_EQ(f.Close(), 0);
    std::vector<uint8_t> bytes = ReadAll(path);
    size_t used = 0;
    for (size_t at = 0; at < bytes.size(); at += 4096)
      if (std::any_of(bytes.begin() + at, bytes.begin() + at + 4096, [](uint8_t b) { return b; })) ++used;
    RmFile g;
    EXPECT_EQ(g.Open(path), 0);
    EXPECT_EQ(g.All(0).size(), rs.size());
    EXPECT_EQ(UniqueCount(g, 1), rs.size() / 4);
    return used;
  };
  size_t sorted = load(records);
  std::mt19937 g(3);
  std::shuffle(records.begin(), records.end(), g);
  size_t shuffled = load(records);
  EXPECT_LT(sorted, shuffled);
}

// A file of the previous format (a key entry of value and position) is
// refused with 14, and kdxutil says what to do with it.
TEST_F(EngineKeys, FilesOfFormatTwoAreRefusedWithAdvice) {
  std::string path = dir.Path("old.dat");
  WriteAll(path, ReadAll(SourcePath("tests/data/engine_format2.dat")));
  RmFile f;
  EXPECT_EQ(f.Open(path), RM_STATUS_FILE_DAMAGED);
  EXPECT_EQ(kdxutil::OpenProblem(RM_STATUS_FILE_DAMAGED, path, nullptr),
            "cannot open: " + kdxutil::EngineProblem(RM_STATUS_FILE_DAMAGED, path) +
                " (status 14): it was made by an earlier version of this record manager (file "
                "format 2): save it with that version's kdxutil, then create and load it with "
                "this one");
  // A file of this format that is damaged gets no such advice.
  std::string bad = dir.Path("bad.dat");
  std::vector<uint8_t> b = ReadAll(SourcePath("tests/data/engine_plain_native.dat"));
  std::fill(b.begin() + 8192, b.end(), 0);
  WriteAll(bad, b);
  EXPECT_EQ(kdxutil::OpenProblem(RM_STATUS_FILE_DAMAGED, bad, nullptr),
            "cannot open: " + kdxutil::EngineProblem(RM_STATUS_FILE_DAMAGED, bad) + " (status 14)");
}

// The pages of the key layout crafted as a hostile file would have them:
// the positions of a value in a sub-page and in a sub-database of LEAF2
// pages, entries out of order. Each gets 14 and leaves the file as it was.
class EngineKeyPages : public ::testing::Test {
 protected:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kPad = 8, kFlags = 10, kLower = 12, kUpper = 14, kHeader = 16;
  static constexpr size_t kNodeLow = 0, kNodeFlags = 4, kNodeKeySize = 6, kNodeKey = 8;
  static constexpr size_t kDbPad = 0, kDbRoot = 40, kMetaMainDb = 88, kMetaTxnId = 144;

  void SetUp() override {
    path = dir.Path("p.dat");
    // Key 0 unique; key 1 with duplicates: "AAAA" in three records (a
    // sub-page), "BBBB" in 2000 (a sub-database).
    ASSERT_EQ(RmCreate(path, MakeLayout(8, 4096, 0, {{1, 4}, {5, 4, KDX_KF_DUPLICATES}})), 0);
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (int i = 0; i < 2003; ++i) {
      char r[9];
      std::snprintf(r, sizeof r, "%04d%s", i, i < 3 ? "AAAA" : "BBBB");
      ASSERT_EQ(f.Insert(r), 0);
    }
    ASSERT_EQ(f.Close(), 0);
    bytes = ReadAll(path);
  }
  size_t Meta() const { return GetU64(&bytes[0], kMetaTxnId) >= GetU64(&bytes[kPage], kMetaTxnId) ? 0 : kPage; }
  unsigned Count(uint64_t page) const { return (GetU16(&bytes[page * kPage], kLower) - kHeader) / 2; }
  size_t Node(uint64_t page, unsigned i) const {
    return page * kPage + GetU16(&bytes[page * kPage], kHeader + 2 * i);
  }
  size_t NodeData(size_t node) const { return node + kNodeKey + GetU16(&bytes[node], kNodeKeySize); }
  // The leaf node of `page` (a leaf) with these flags and this key.
  size_t Find(uint64_t page, uint16_t flags, const std::string& key) const {
    for (unsigned i = 0; i < Count(page); ++i) {
      size_t n = Node(page, i);
      std::string k(bytes.begin() + n + kNodeKey, bytes.begin() + NodeData(n));
      if (GetU16(&bytes[n], kNodeFlags) == flags && k == key) return n;
    }
    ADD_FAILURE() << key;
    return 0;
  }
  uint64_t NamedRoot(const std::string& name) const {
    uint64_t main = GetU64(&bytes[Meta() + kMetaMainDb + kDbRoot], 0);
    return GetU64(&bytes[NodeData(Find(main, 2, name))], kDbRoot);
  }
  void ExpectDamaged(const std::vector<uint8_t>& bad, const char* what) {
    SCOPED_TRACE(what);
    bool damaged = OpenAndWalkDamaged(path, bad, {1, 0});
    // Inserts under both values read the positions there too.
    RmFile f;
    if (f.Open(path) == 0) {
      for (const char* r : {"9998AAAA", "9999BBBB", "9997AAAB"}) {
        uint16_t is = f.Insert(r);
        EXPECT_TRUE(is == 0 || is == RM_STATUS_FILE_DAMAGED) << is;
        damaged = damaged || is == RM_STATUS_FILE_DAMAGED;
      }
    }
    EXPECT_TRUE(damaged);
  }
  TempDir dir;
  std::string path;
  std::vector<uint8_t> bytes;
};

TEST_F(EngineKeyPages, CraftedSubPagesLeaf2PagesAndSubDatabasesGet14) {
  uint64_t dups = NamedRoot("key.1");
  ASSERT_EQ(GetU16(&bytes[dups * kPage], kFlags), 2) << "key.1's root is a leaf";
  size_t subPage = NodeData(Find(dups, 4, "AAAA"));       // F_DUPDATA: a sub-page
  size_t subDb = NodeData(Find(dups, 4 | 2, "BBBB"));     // F_DUPDATA|F_SUBDATA: a record
  ASSERT_EQ(GetU16(&bytes[subPage], kFlags), 0x72);
  ASSERT_EQ(GetU16(&bytes[subPage], kPad), 4);
  uint64_t subRoot = GetU64(&bytes[subDb], kDbRoot);
  ASSERT_EQ(GetU16(&bytes[subRoot * kPage], kFlags), 1) << "the sub-database's root is a branch";
  uint64_t leaf2 = GetU16(&bytes[Node(subRoot, 0)], kNodeLow);
  ASSERT_EQ(GetU16(&bytes[leaf2 * kPage], kFlags), 0x22);
  uint64_t unique = NamedRoot("key.0");
  uint64_t uniqueLeaf = GetU16(&bytes[Node(unique, 0)], kNodeLow);
  ASSERT_EQ(GetU16(&bytes[uniqueLeaf * kPage], kFlags), 2);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;
  };
  std::vector<Case> cases = {
      {"a sub-page that counts more positions than it holds",
       [&](std::vector<uint8_t>& b) { PutU16(&b[subPage], kLower, 16 + 2 * 200); }},
      {"a sub-page of 200-byte entries",
       [&](std::vector<uint8_t>& b) { PutU16(&b[subPage], kPad, 200); }},
      {"a sub-page that is not LEAF2",
       [&](std::vector<uint8_t>& b) { PutU16(&b[subPage], kFlags, 0x52); }},
      {"a sub-database of 4000-byte entries",
       [&](std::vector<uint8_t>& b) { PutU32(&b[subDb], kDbPad, 4000); }},
      {"a sub-database whose root is past the file",
       [&](std::vector<uint8_t>& b) { PutU64(&b[subDb], kDbRoot, 0x7FFFFFFF); }},
      {"a sub-database whose root is a leaf of nodes",
       [&](std::vector<uint8_t>& b) { PutU64(&b[subDb], kDbRoot, uniqueLeaf); }},
      {"a LEAF2 page that counts 2000 positions",
       [&](std::vector<uint8_t>& b) { PutU16(&b[leaf2 * kPage], kLower, 16 + 2 * 2000); }},
      // Its next entry would be written past the page.
      {"a full LEAF2 page that claims room for more",
       [&](std::vector<uint8_t>& b) { PutU16(&b[leaf2 * kPage], kUpper, kPage); }},
      // In order still, one entry short of the database's count.
      {"a leaf of the unique key that lost its last entry",
       [&](std::vector<uint8_t>& b) {
         PutU16(&b[uniqueLeaf * kPage], kLower, GetU16(&b[uniqueLeaf * kPage], kLower) - 2);
       }},
      {"a LEAF2 page as a leaf of the unique key",
       [&](std::vector<uint8_t>& b) { PutU16(&b[Node(unique, 0)], kNodeLow, static_cast<uint16_t>(leaf2)); }},
      // Entries that name their records rightly, in the wrong order.
      {"a unique key's entries swapped",
       [&](std::vector<uint8_t>& b) {
         size_t at = uniqueLeaf * kPage + kHeader;
         uint16_t first = GetU16(&b[at], 0), second = GetU16(&b[at], 2);
         PutU16(&b[at], 0, second);
         PutU16(&b[at], 2, first);
       }},
      {"a sub-page's positions swapped",
       [&](std::vector<uint8_t>& b) {
         std::swap_ranges(b.begin() + subPage + kHeader, b.begin() + subPage + kHeader + 4,
                          b.begin() + subPage + kHeader + 4);
       }},
      {"a LEAF2 page's positions swapped",
       [&](std::vector<uint8_t>& b) {
         size_t at = leaf2 * kPage + kHeader + 40;
         std::swap_ranges(b.begin() + at, b.begin() + at + 4, b.begin() + at + 4);
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = bytes;
    c.patch(bad);
    ExpectDamaged(bad, c.what);
  }
  // As written, the file reads whole.
  WriteAll(path, bytes);
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.All(1).size(), 2003u);
  EXPECT_EQ(f.last, RM_STATUS_END_OF_FILE);
}


// A walk by key reads its records ahead, in runs: 3,000 records of a
// unique key, inserted at random. Damage in a record or a page the run
// reaches before the walk does is met at the step that reaches it (every
// step before answers as it did), and records inserted through the
// walking handle between its steps, in its way, are met in their place.
class EngineKeysReadAhead : public ::testing::Test {
 protected:
  static constexpr uint32_t kRecords = 3000;
  static constexpr uint16_t kLength = 200;  // about 18 a page

  void SetUp() override {
    kdxutil::SetEnv("RMAPI32_BATCH_OPS", "300000");
    path = dir.Path("r.dat");
    ASSERT_EQ(RmCreate(path, MakeLayout(kLength, 4096, 0, {{1, 8}})), 0);
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t i = 0; i < kRecords; ++i) {
      std::string r = Record((i * 1777) % kRecords * 2, i);
      ASSERT_EQ(f.Insert(r), 0);
      order.push_back(r);
    }
    ASSERT_EQ(f.Close(), 0);
    std::sort(order.begin(), order.end());
  }
  void TearDown() override { kdxutil::SetEnv("RMAPI32_BATCH_OPS", "300000"); }

  // Key `key`, then a tag no other record holds.
  static std::string Record(uint32_t key, uint32_t tag) {
    char r[17];
    std::snprintf(r, sizeof r, "%08uR%07u", key, tag);
    return std::string(r) + std::string(kLength - 16, '.');
  }
  // Where each record's tag lies in the file (commits leave older copies
  // of a page behind, unused): by the tag's number, every place.
  static std::map<uint32_t, std::vector<size_t>> Tags(const std::vector<uint8_t>& bytes) {
    std::map<uint32_t, std::vector<size_t>> at;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
      if (bytes[i] != 'R' || !std::all_of(&bytes[i + 1], &bytes[i + 8], ::isdigit)) continue;
      at[static_cast<uint32_t>(std::stoul(std::string(&bytes[i + 1], &bytes[i + 8])))].push_back(i);
    }
    return at;
  }
  static uint32_t TagOf(const std::string& record) {
    return static_cast<uint32_t>(std::stoul(record.substr(9, 7)));
  }
  // Walks the file by key: the records before step `fails` as the model
  // has them, and 14 at that step.
  void WalkFailsAt(size_t fails) {
    RmFile f;
    ASSERT_EQ(f.Open(path), 0);
    std::vector<uint8_t> r;
    uint16_t st = f.Read(RM_OP_GET_FIRST, 0, &r);
    for (size_t i = 0; i < fails; ++i) {
      ASSERT_EQ(st, 0) << "step " << i;
      ASSERT_EQ(std::string(r.begin(), r.end()), order[i]) << "step " << i;
      st = f.Read(RM_OP_GET_NEXT, 0, &r);
    }
    EXPECT_EQ(st, RM_STATUS_FILE_DAMAGED);
  }

  TempDir dir;
  std::string path;
  std::vector<std::string> order;  // the records in key order
};

TEST_F(EngineKeysReadAhead, DamageAheadIsMetAtTheStepThatReachesIt) {
  std::vector<uint8_t> good = ReadAll(path);
  std::map<uint32_t, std::vector<size_t>> tags = Tags(good);
  // A record whose bytes fail their CRC-32, far into a run (one that lies
  // in one place only).
  std::vector<uint8_t> bad = good;
  size_t step = 1500;
  while (tags[TagOf(order[step])].size() != 1) ++step;
  bad[tags[TagOf(order[step])][0] + 7] ^= 1;
  WriteAll(path, bad);
  WalkFailsAt(step);
  // A records page that fails its check (its own page number): the walk
  // meets it at the first record it holds in key order. Of the pages whose
  // every record lies there only (so the tree reaches them), the one whose
  // first record comes last in the walk.
  bad = good;
  std::map<size_t, size_t> firstOf;  // page -> the step of its first record
  std::set<size_t> copied;           // pages with a record that lies elsewhere too
  for (size_t i = order.size(); i-- > 0;) {
    const std::vector<size_t>& places = tags[TagOf(order[i])];
    for (size_t at : places) {
      firstOf[at / 4096] = i;
      if (places.size() != 1) copied.insert(at / 4096);
    }
  }
  for (size_t page : copied) firstOf.erase(page);
  auto page = std::max_element(firstOf.begin(), firstOf.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  ASSERT_TRUE(page != firstOf.end());
  ASSERT_GT(page->second, 64u);  // past the first runs
  bad[page->first * 4096] ^= 0x40;
  WriteAll(path, bad);
  WalkFailsAt(page->second);
}

TEST_F(EngineKeysReadAhead, InsertsBetweenStepsAreMetInTheirPlace) {
  kdxutil::SetEnv("RMAPI32_BATCH_OPS", "1");  // each insert commits: the walk reads ahead again
  RmFile f;
  ASSERT_EQ(f.Open(path), 0);
  std::vector<std::string> seen, expected = order;
  std::vector<uint8_t> r;
  uint16_t st = f.Read(RM_OP_GET_FIRST, 0, &r);
  for (uint32_t step = 0; st == 0; ++step) {
    seen.emplace_back(r.begin(), r.end());
    if (step % 700 == 300) {
      // Keys are even: odd ones sort just after the walk's record, some
      // way ahead of it (inside the run it read), and behind it.
      uint32_t at = static_cast<uint32_t>(std::stoul(seen.back().substr(0, 8)));
      uint32_t position = f.Position();
      for (uint32_t key : {at + 1, at + 41, at - 3}) {
        std::string n = Record(key, 9000000 + key);
        ASSERT_EQ(f.Insert(n), 0);
        if (key > at) expected.push_back(n);
      }
      // The walk goes on from its record, made current again (an insert
      // makes the new record current).
      std::vector<uint8_t> d(kLength, 0);
      PutU32(d.data(), 0, position);
      uint32_t n = static_cast<uint32_t>(d.size());
      ASSERT_EQ(RmCall(RM_OP_GET_DIRECT, f.block, d.data(), &n, f.key, 255, 255), 0);
    }
    st = f.Read(RM_OP_GET_NEXT, 0, &r);
  }
  EXPECT_EQ(st, RM_STATUS_END_OF_FILE);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace kdx
