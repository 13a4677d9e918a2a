// Reading a data file's LMDB pages from the file itself, checking each as
// it is read, and walking one B-tree over them (store_walk.h).
#include "engine/store_walk.h"

#include <algorithm>
#include <cstring>

#include "engine/file_format.h"
#include "engine/page_check.h"
#include "frame/bytes.h"

namespace rm {
namespace store_walk {

using kdx::GetU16;
using kdx::GetU32;
using kdx::GetU64;

namespace {

// Limits both the recursion of a walk and the loop of a lookup, so that a damaged child link
// pointing back up the tree ends in a failure instead of an endless descent.
constexpr int kMaxDepth = 32;  // LMDB's cursor stack

// Joins the two 16-bit halves at the start of a node. In a leaf node the result is the size of the
// value; in a branch node it is the low 32 bits of the child's page number.
uint32_t NodeLow(const uint8_t* node) {
  return GetU16(node, 0) | static_cast<uint32_t>(GetU16(node, 2)) << 16;
}

// Pages needed for a value plus the one page header at the start of its run, rounded up. With
// LMDB's 16-byte header, 4080 bytes give 4095 / 4096 + 1 = 1 page, and 4081 bytes give 2.
uint64_t RunPages(uint64_t bytes) { return (kPageHeader - 1 + bytes) / kPageSize + 1; }

}  // namespace

// Reads 48 bytes from `p`, which the caller must have in bounds. Nothing is judged here: ReadMeta
// checks the roots, and WalkTree compares the totals with what it met.
DbRecord DecodeDbRecord(const uint8_t* p) {
  DbRecord d;
  d.pad = GetU32(p, 0);
  d.flags = GetU16(p, 4);
  d.depth = GetU16(p, 6);
  d.branchPages = GetU64(p, 8);
  d.leafPages = GetU64(p, 16);
  d.overflowPages = GetU64(p, 24);
  d.entries = GetU64(p, 32);
  d.root = GetU64(p, 40);
  return d;
}

int CompareKeys(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  size_t n = std::min(an, bn);
  // An empty key may come with a null pointer, which memcmp must not be given even for a length of
  // 0.
  int c = n ? std::memcmp(a, b, n) : 0;
  if (c != 0) return c;
  return an < bn ? -1 : an > bn ? 1 : 0;
}

// Plain byte order would be wrong for these keys: 256 is stored as 00 01 and 1 as 01 00, so 256
// would sort first. A key of another length, possible in a damaged page, falls back to byte order
// instead of being read past its end.
int CompareIntegerKeys(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  if (an != 8 || bn != 8) return CompareKeys(a, an, b, bn);
  uint64_t x = GetU64(a, 0), y = GetU64(b, 0);
  return x < y ? -1 : x > y ? 1 : 0;
}

bool PageSource::Read(uint64_t pgno, uint64_t count, std::vector<uint8_t>* out) {
  // Written as a subtraction because `pgno + count` could wrap on a damaged number. With 10 pages,
  // a read of 3 from page 8 fails, as 3 > 10 - 8.
  if (count == 0 || pgno >= pages_ || count > pages_ - pgno) return false;
  size_t slot = static_cast<size_t>(pgno % kCacheSlots);
  // Pages 5 and 69 share slot 5, so the slot's recorded page number must match before its bytes
  // are used. Runs of several pages bypass the cache.
  if (count == 1 && cached_[slot] == pgno) {
    out->assign(cache_.begin() + slot * kPageSize, cache_.begin() + (slot + 1) * kPageSize);
    return true;
  }
  out->resize(static_cast<size_t>(count * kPageSize));
  size_t got = 0;
  // A failed seek or read sets ioError_, which stays set for the life of the source; a range
  // outside the file or a short read returns false without it. `out` is already resized by then,
  // so its contents mean nothing after a failure.
  if (!kdx::FileSeek(file_, static_cast<int64_t>(pgno * kPageSize), kdx::SeekFrom::kStart,
                     nullptr) ||
      !kdx::FileRead(file_, out->data(), out->size(), &got)) {
    ioError_ = true;
    return false;
  }
  if (got != out->size()) return false;
  if (count == 1) {
    // The cache takes its memory only at the first single page read. The slot's number is set
    // after the copy, so it names a page whose bytes are there.
    if (cache_.empty()) cache_.resize(kCacheSlots * kPageSize);
    std::copy(out->begin(), out->end(), cache_.begin() + slot * kPageSize);
    cached_[slot] = pgno;
  }
  return true;
}

// `which` is 0 or 1, and is also the page number the page must carry. The fields are decoded
// before the checks, so a caller sees them even when the page is not valid; `problem` names the
// first check that failed.
MetaPage PageSource::ReadMeta(int which) {
  MetaPage m;
  std::vector<uint8_t> page;
  if (!Read(static_cast<uint64_t>(which), 1, &page)) {
    m.problem = "cannot be read (the file is shorter than two pages)";
    return m;
  }
  m.readable = true;
  const uint8_t* p = page.data();
  m.txnId = GetU64(p, kMetaTxnId);
  m.lastPage = GetU64(p, kMetaLastPage);
  m.mapSize = GetU64(p, kMetaMapSize);
  m.freeDb = DecodeDbRecord(p + kMetaFreeDb);
  m.mainDb = DecodeDbRecord(p + kMetaMainDb);
  if (GetU64(p, kPagePgno) != static_cast<uint64_t>(which) || !(GetU16(p, kPageFlags) & kMetaPage))
    m.problem = "is not a meta page (its page number or flags)";
  else if (GetU32(p, kMetaMagic) != kStoreMagic || GetU32(p, kMetaVersion) != kStoreVersion)
    m.problem = "has a wrong magic or data version";
  else if (m.freeDb.pad != kPageSize)
    m.problem = "names a page size other than 4096";
  else if (m.lastPage < 1 || m.lastPage >= pages_)
    m.problem = "names a last page " + std::to_string(m.lastPage) + " that the file does not hold";
  else if (m.mainDb.flags != 0)  // the free database's carry the environment's flags
    m.problem = "names a main database with flags";
  else if ((m.freeDb.root != kNoPage && (m.freeDb.root < kFirstTreePage || m.freeDb.root > m.lastPage)) ||
           (m.mainDb.root != kNoPage && (m.mainDb.root < kFirstTreePage || m.mainDb.root > m.lastPage)))
    m.problem = "names a root page outside the file";
  else
    m.valid = true;
  return m;
}

std::string CheckTreePage(const uint8_t* p, uint64_t pgno, uint64_t lastPage, bool duplicates,
                          unsigned fixedSize, bool* leaf) {
  // The page's own number is compared first: a page written to the wrong place can be well formed
  // in all other respects.
  if (GetU64(p, kPagePgno) != pgno) return "holds page number " + std::to_string(GetU64(p, kPagePgno));
  uint16_t flags = GetU16(p, kPageFlags);
  if (fixedSize != 0 && flags == (kLeaf | kLeaf2)) {
    // A leaf of a sub-database of duplicates: an array of fixed-size items.
    *leaf = true;
    if (GetU16(p, kPagePad) != fixedSize || !CheckLeaf2(p, kPageSize)) return "is a damaged leaf of duplicates";
    return "";
  }
  // The flags are compared whole, not masked, so a page with any additional bit set is refused
  // too.
  if (flags != kBranch && flags != kLeaf)
    return "is not a branch or leaf page (flags " + std::to_string(flags) + ")";
  *leaf = flags == kLeaf;
  unsigned lower = GetU16(p, kPageLower), upper = GetU16(p, kPageUpper);
  // The offset array grows up from the header to `lower`, and the nodes lie from `upper` to the
  // end of the page. With a 16-byte header, a `lower` of 22 means (22 - 16) / 2 = 3 nodes.
  if (lower < kPageHeader || lower > upper || upper > kPageSize || (lower - kPageHeader) % 2 != 0)
    return "has its free space bounds out of place";
  unsigned count = (lower - kPageHeader) / 2;
  if (count == 0) return "holds no node";
  for (unsigned i = 0; i < count; ++i) {
    unsigned at = GetU16(p, kPageHeader + 2 * i);
    std::string node = "node " + std::to_string(i) + " ";
    // The node header must lie inside the page before its fields are read below.
    if (at < upper || at % 2 != 0 || at + kNodeHeader > kPageSize) return node + "lies out of place";
    const uint8_t* n = p + at;
    unsigned key = GetU16(n, 6);
    uint16_t nflags = GetU16(n, 4);
    uint32_t low = NodeLow(n);
    if (key > kMaxKeySize || at + kNodeHeader + key > kPageSize) return node + "has its key outside the page";
    // Cannot wrap, since the line before refused a key that ends past the page.
    size_t room = kPageSize - (at + kNodeHeader + key);
    if (!*leaf) {
      // In a branch node the flags field holds bits 32 to 47 of the child's page number. Only zero
      // is accepted, so children that pass have numbers below 2^32.
      if (nflags != 0 || low < kFirstTreePage || low > lastPage) return node + "names a child outside the file";
      // Node 0 may have an empty key: LMDB does not use the leftmost key of a branch page, which
      // stands for everything below node 1.
      if (i > 0 && key == 0) return node + "has an empty key";
      continue;
    }
    const uint8_t* data = n + kNodeHeader + key;
    // Must come before the test of `low` against `room`: here `low` is the size of the value in
    // its overflow run, and the node itself holds just the 8-byte number of the first page.
    if ((nflags & kBigData) != 0) {
      if (room < 8 || (nflags & ~kBigData) != 0) return node + "has a bad overflow reference";
      uint64_t first = GetU64(data, 0);
      uint64_t pages = RunPages(low);
      if (first < kFirstTreePage || first > lastPage || pages > lastPage - first + 1)
        return node + "names an overflow run outside the file";
    } else if ((nflags & kDupData) != 0 && !duplicates) {
      return node + "holds duplicates in a database without them";
    } else if ((nflags & kSubData) != 0 && (nflags & kDupData) == 0) {
      if (nflags != kSubData || low != kDbRecordSize || room < kDbRecordSize)
        return node + "has a bad database record";
    } else if ((nflags & ~(kSubData | kDupData)) != 0) {
      return node + "has unknown flags";
    } else if (low > room) {
      return node + "has its data outside the page";
    }
  }
  return "";
}

// The length in pages of the overflow run at `first` that holds `bytes`:
// its first page says it is that run, at least as long as the bytes need
// (LMDB keeps a longer run when a value shrinks in place), and inside the
// file. 0 when it is not.
uint64_t RunLength(PageSource& source, uint64_t lastPage, uint64_t first, uint64_t bytes) {
  // Only the first page of the run is read. The length returned is the one stored there, not the
  // minimum, so that callers account for all the pages the run occupies.
  uint64_t need = RunPages(bytes);
  std::vector<uint8_t> head;
  if (first < kFirstTreePage || first > lastPage || !source.Read(first, 1, &head)) return 0;
  uint64_t count = GetU32(head.data(), kPageOverflowCount);
  if (GetU64(head.data(), kPagePgno) != first || GetU16(head.data(), kPageFlags) != kOverflow ||
      count < need || count > lastPage - first + 1)
    return 0;
  return count;
}

// Does no bounds checks on the node itself: the page must have passed CheckTreePage, and `at` must
// be one of its node offsets, not an item of a LEAF2 page.
bool NodeValue(PageSource& source, uint64_t lastPage, const uint8_t* p, size_t at,
               std::vector<uint8_t>* value, uint64_t* overflow, uint64_t* runPages) {
  const uint8_t* n = p + at;
  size_t key = GetU16(n, 6);
  uint32_t size = NodeLow(n);
  const uint8_t* data = n + kNodeHeader + key;
  *overflow = kNoPage;
  *runPages = 0;
  if (!(GetU16(n, 4) & kBigData)) {
    value->assign(data, data + size);
    return true;
  }
  uint64_t first = GetU64(data, 0);
  *overflow = first;
  *runPages = RunLength(source, lastPage, first, size);
  // Reads the pages the value needs, which may be fewer than the run has. For 5000 bytes that is 2
  // pages, 8192 bytes; dropping the 16-byte header leaves 8176, and the resize cuts them to 5000.
  if (*runPages == 0 || !source.Read(first, RunPages(size), value)) return false;
  value->erase(value->begin(), value->begin() + kPageHeader);
  value->resize(size);
  return true;
}

namespace {

// The state of one depth-first walk. `lastKey` and `floor` carry over from page to page, so order
// is checked across leaves as well as inside them, while the ceiling is passed down the recursion.
struct Walker {
  TreeWalk& w;
  bool duplicates;
  unsigned fixedSize;  // a sub-database of duplicates: their size
  TreeCounts counts;
  int leafDepth = -1;
  // A copy, because the page it came from is released when its Visit returns.
  std::vector<uint8_t> lastKey;
  bool haveLast = false;
  // The key of the branch node that leads to the subtree now walked: the
  // next leaf key must not be below it. Each subtree's keys lie below the
  // key of the branch node after the one that leads to it (its ceiling).
  std::vector<uint8_t> floor;
  bool haveFloor = false;

  int Compare(const uint8_t* a, size_t an, const std::vector<uint8_t>& b) const {
    return (w.compare ? w.compare : CompareKeys)(a, an, b.data(), b.size());
  }

  void Find(uint64_t page, const std::string& text) {
    // Any finding makes the walk incomplete, which keeps WalkTree from comparing totals that would
    // then differ anyway.
    counts.complete = false;
    if (w.finding) w.finding(page, text);
  }

  bool Below(const uint8_t* key, size_t ksize, const std::vector<uint8_t>* ceiling) const {
    // No ceiling means the rightmost path of the tree, where keys have no upper bound.
    return !ceiling || Compare(key, ksize, *ceiling) < 0;
  }

  // The entries LMDB counts for a leaf node: each of a key's duplicates.
  static uint64_t Items(const uint8_t* data, uint16_t flags, uint32_t size) {
    // A sub-database's record gives its number of entries; a sub-page gives it by its `lower`, as
    // a full page does. The sizes are tested here because CheckTreePage only makes sure that such
    // data ends inside the page.
    if ((flags & kDupData) == 0) return 1;
    if (flags & kSubData) return size >= kDbRecordSize ? DecodeDbRecord(data).entries : 1;
    return size >= kPageHeader ? (GetU16(data, kPageLower) - kPageHeader) / 2 : 1;
  }

  // An item of a leaf of duplicates: its bytes are the key LMDB sorts.
  void Item(uint64_t pgno, const uint8_t* key, unsigned i) {
    // An equal item is refused as well. `lastKey` stays at the last accepted item, so one item
    // that is too low does not bring down those after it.
    if (w.checkOrder && haveLast && Compare(key, fixedSize, lastKey) <= 0)
      return Find(pgno, "item " + std::to_string(i) + " is out of order");
    lastKey.assign(key, key + fixedSize);
    haveLast = true;
    ++counts.entries;
    Entry e;
    e.page = pgno;
    e.key = key;
    e.keySize = fixedSize;
    // The item is all there is: `data` stays null and the entry still counts as read whole.
    e.valueRead = true;
    if (w.entry) w.entry(e);
  }

  void Visit(uint64_t pgno, int depth, const std::vector<uint8_t>* ceiling) {
    if (depth > kMaxDepth) return Find(pgno, "lies deeper than 32 levels");
    // Each level keeps its own page, since the loop goes on with its nodes after a child's Visit
    // returns.
    std::vector<uint8_t> buf;
    if (!w.source->Read(pgno, 1, &buf)) return Find(pgno, "cannot be read");
    bool leaf = false;
    std::string bad = CheckTreePage(buf.data(), pgno, w.lastPage, duplicates, fixedSize, &leaf);
    if (!bad.empty()) return Find(pgno, bad);
    // Asked after the checks, so a damaged page is not marked as reached, and before the descent,
    // so a refusal also stops a loop in the tree.
    if (w.reach && !w.reach(pgno, 1)) return;
    const uint8_t* p = buf.data();
    unsigned count = (GetU16(p, kPageLower) - kPageHeader) / 2;
    bool items = leaf && (GetU16(p, kPageFlags) & kLeaf2) != 0;
    if (leaf) {
      ++counts.leafPages;
      // The first leaf sets the depth the others must have. A leaf at another depth is reported
      // but still walked, so its entries are not lost.
      if (leafDepth < 0) leafDepth = depth;
      else if (depth != leafDepth) Find(pgno, "is a leaf at another depth than the tree's other leaves");
    } else {
      ++counts.branchPages;
    }
    for (unsigned i = 0; i < count; ++i) {
      if (items) {
        Item(pgno, p + kPageHeader + i * fixedSize, i);
        continue;
      }
      size_t at = GetU16(p, kPageHeader + 2 * i);
      const uint8_t* n = p + at;
      size_t ksize = GetU16(n, 6);
      const uint8_t* key = n + kNodeHeader;
      if (!leaf) {
        if (i > 0) {
          // A separator must lie above all keys accepted so far and below the subtree's ceiling.
          // If not, its child is skipped, as the bounds for its keys would be wrong.
          if (w.checkOrder && ((haveLast && Compare(key, ksize, lastKey) <= 0) || !Below(key, ksize, ceiling))) {
            Find(pgno, "node " + std::to_string(i) + " is out of key order");
            continue;
          }
          floor.assign(key, key + ksize);
          haveFloor = true;
        }
        std::vector<uint8_t> next;
        const std::vector<uint8_t>* childCeiling = ceiling;
        // With node keys "", "f" and "m", child 0 must stay below "f" and child 1 below "m"; child
        // 2 inherits the ceiling of this page.
        if (i + 1 < count) {
          const uint8_t* after = p + GetU16(p, kPageHeader + 2 * (i + 1));
          next.assign(after + kNodeHeader, after + kNodeHeader + GetU16(after, 6));
          childCeiling = &next;
        }
        Visit(NodeLow(n) | static_cast<uint64_t>(GetU16(n, 4)) << 32, depth + 1, childCeiling);
        continue;
      }
      if (w.checkOrder) {
        // A key may equal the floor but not the ceiling: the branch key belongs to the subtree on
        // its right.
        if ((haveLast && Compare(key, ksize, lastKey) <= 0) || !Below(key, ksize, ceiling) ||
            (haveFloor && Compare(key, ksize, floor) < 0)) {
          Find(pgno, "node " + std::to_string(i) + " is out of key order");
          continue;
        }
        // One accepted key is enough, because later keys must be above it and so above the floor.
        haveFloor = false;
      }
      lastKey.assign(key, key + ksize);
      haveLast = true;
      counts.entries += Items(n + kNodeHeader + ksize, GetU16(n, 4), NodeLow(n));
      // `key` and `data` point into this page's buffer or into `value`, so they are good only
      // during the callback; a receiver that keeps them must copy the bytes.
      Entry e;
      e.page = pgno;
      e.key = key;
      e.keySize = ksize;
      e.flags = GetU16(n, 4);
      std::vector<uint8_t> value;
      if (e.flags & kBigData) {
        e.dataSize = NodeLow(n);
        e.overflow = GetU64(n + kNodeHeader + ksize, 0);
        uint64_t pages = RunLength(*w.source, w.lastPage, e.overflow, e.dataSize);
        if (pages == 0) {
          Find(pgno, "node " + std::to_string(i) + " names page " + std::to_string(e.overflow) +
                         ", which is not an overflow run that holds its value");
          continue;
        }
        if (w.reach && !w.reach(e.overflow, pages)) {
          Find(pgno, "node " + std::to_string(i) + " names an overflow run already reached");
          continue;
        }
        // Counts the run's stored length, which is what the database record's total is compared
        // with.
        counts.overflowPages += pages;
        // Without readValues the entry still carries its size and first overflow page, but `data`
        // is null and valueRead false.
        if (w.readValues) {
          uint64_t first, runPages;
          if (!NodeValue(*w.source, w.lastPage, p, at, &value, &first, &runPages)) {
            Find(pgno, "node " + std::to_string(i) + ": its overflow run cannot be read");
            continue;
          }
          e.data = value.data();
          e.valueRead = true;
        }
      } else {
        e.dataSize = NodeLow(n);
        e.data = n + kNodeHeader + ksize;
        e.valueRead = true;
      }
      if (w.entry) w.entry(e);
    }
  }
};

}  // namespace

// Sub-databases are not entered: their records are handed to `entry` as the data of a leaf node,
// and a caller walks them with a call of their own. `pad` is an item size only under kDupFixed.
TreeCounts WalkTree(TreeWalk& walk, const DbRecord& db) {
  Walker w{walk, (db.flags & kDbDuplicates) != 0, (db.flags & kDupFixed) != 0 ? db.pad : 0u, {}, -1, {},
           false, {}, false};
  if (db.root == kNoPage) {
    if (db.entries != 0 || db.depth != 0) w.Find(kNoPage, "has no root but names entries");
    return w.counts;
  }
  w.Visit(db.root, 1, nullptr);
  // The root is at depth 1, so a tree of a single leaf must have a record with depth 1.
  if (w.counts.complete) {
    if (w.counts.entries != db.entries)
      w.Find(kNoPage, "holds " + std::to_string(w.counts.entries) + " entries; its record says " +
                          std::to_string(db.entries));
    else if (w.counts.branchPages != db.branchPages || w.counts.leafPages != db.leafPages ||
             w.counts.overflowPages != db.overflowPages || w.leafDepth != db.depth)
      w.Find(kNoPage, "has other page counts or another depth than its record says");
  }
  return w.counts;
}

// Compares with CompareKeys throughout, so it suits only databases in plain byte order. False
// covers an absent key as well as a damaged page; only an I/O error can be told apart, by the
// source's ioError().
bool FindValue(PageSource& source, uint64_t lastPage, const DbRecord& db, const uint8_t* key,
               size_t keySize, std::vector<uint8_t>* value) {
  uint64_t pgno = db.root;
  std::vector<uint8_t> buf;
  for (int depth = 0; depth < kMaxDepth && pgno != kNoPage; ++depth) {
    if (!source.Read(pgno, 1, &buf)) return false;
    bool leaf = false;
    if (!CheckTreePage(buf.data(), pgno, lastPage, (db.flags & kDbDuplicates) != 0,
                       (db.flags & kDupFixed) != 0 ? db.pad : 0u, &leaf)
             .empty())
      return false;
    const uint8_t* p = buf.data();
    unsigned count = (GetU16(p, kPageLower) - kPageHeader) / 2;
    bool items = leaf && (GetU16(p, kPageFlags) & kLeaf2) != 0;
    if (leaf) {
      for (unsigned i = 0; i < count; ++i) {
        size_t at = GetU16(p, kPageHeader + 2 * i);
        const uint8_t* n = p + at;
        if (CompareKeys(n + kNodeHeader, GetU16(n, 6), key, keySize) != 0) continue;
        uint64_t first, pages;
        return NodeValue(source, lastPage, p, at, value, &first, &pages);
      }
      return false;
    }
    // The last child whose key is at most the key looked for.
    uint64_t child = kNoPage;
    // For "h" among "", "f" and "m", nodes 0 and 1 are taken in turn and "m" ends the loop,
    // leaving child 1. Node 0 is taken without a comparison, so a key below all separators still
    // has a child to go to.
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t* n = p + GetU16(p, kPageHeader + 2 * i);
      if (i > 0 && CompareKeys(n + kNodeHeader, GetU16(n, 6), key, keySize) > 0) break;
      child = NodeLow(n) | static_cast<uint64_t>(GetU16(n, 4)) << 32;
    }
    pgno = child;
  }
  return false;
}

}  // namespace store_walk
}  // namespace rm
