// The page check LMDB calls as it takes a page from the map, and the walk
// of the free-page list before the first write (page_check.h).
//
// LMDB's page (the same on both builds, its page numbers 64-bit): a
// 16-byte header (page number, flags, then either the lower and upper
// bounds of the free space or, on an overflow page, its page count), then
// on branch and leaf pages an array of 16-bit node offsets. A node: data
// size (or, in a branch, the child's page number) in two 16-bit halves,
// flags (in a branch: the page number's high bits), key size, the key,
// then in a leaf the data: inline, or the first page number of an
// overflow run (F_BIGDATA), or a named database's 48-byte record
// (F_SUBDATA), or the duplicates of a key (F_DUPDATA): a sub-page inline,
// or with F_SUBDATA too a sub-database's record. The engine's duplicates
// are 4-byte positions of fixed size, kept in LEAF2 pages (an array of
// entries after the header, no nodes); LMDB reads sub-pages in place, so
// they are checked with the leaf that holds them.
#include "engine/page_check.h"

#include <algorithm>

#include "engine/page_layout.h"
#include "frame/bytes.h"

namespace rm {

using kdx::GetU16;
using kdx::GetU32;
using kdx::GetU64;

namespace {

constexpr unsigned kEntrySize = 4;    // a duplicate: the big-endian position

// An overflow run that starts at `first` and needs `pages` pages lies
// between the meta pages and `next`.
bool RunFits(uint64_t first, uint64_t pages, uint64_t next) {
  return first >= kFirstTreePage && first < next && pages >= 1 && pages <= next - first;
}

// The free-page database, as LMDB reads it in place: 8-byte transaction
// ids as keys (an empty key leads a branch page), arrays of 8-byte page
// numbers as values, every node at an 8-byte boundary. LMDB writes its
// nodes there in multiples of 8 bytes down from the page's end, and adds
// new ones below the upper bound: an unaligned bound would make it place
// them unaligned.
constexpr unsigned kFreeAlign = 8;
constexpr unsigned kFreeKeySize = 8;

bool FreeNodeFits(unsigned at, unsigned key, uint16_t flags, uint32_t low, bool leaf) {
  if (at % kFreeAlign != 0) return false;
  if (!leaf) return key == 0 || key == kFreeKeySize;
  if (key != kFreeKeySize) return false;
  return flags == kBigData || (flags == 0 && low >= 8 && low % 8 == 0);
}

bool CheckNodes(const uint8_t* p, uint64_t pgno, uint64_t next, unsigned size, bool leaf,
                bool freeList) {
  unsigned lower = GetU16(p, kPageLower), upper = GetU16(p, kPageUpper);
  if (lower < kPageHeader || lower > upper || upper > size || (lower - kPageHeader) % 2 != 0)
    return false;
  if (freeList && upper % kFreeAlign != 0) return false;
  unsigned count = (lower - kPageHeader) / 2;
  if (count == 0) return false;  // LMDB keeps no empty page in a tree
  for (unsigned i = 0; i < count; ++i) {
    unsigned at = GetU16(p, kPageHeader + 2 * i);
    if (at < upper || at % 2 != 0 || at + kNodeHeader > size) return false;
    const uint8_t* node = p + at;
    unsigned key = GetU16(node, kNodeKeySize);
    uint16_t flags = GetU16(node, kNodeFlags);
    uint32_t low = GetU16(node, kNodeLow) | static_cast<uint32_t>(GetU16(node, kNodeHigh)) << 16;
    if (key > kMaxKeySize || at + kNodeHeader + key > size) return false;
    if (freeList && !FreeNodeFits(at, key, flags, low, leaf)) return false;
    size_t room = size - (at + kNodeHeader + key);  // for the data
    const uint8_t* data = node + kNodeHeader + key;
    if (!leaf) {
      // A child: below the next page, past the meta pages; the high bits
      // (flags) are zero in every file a build of this engine can map.
      if (flags != 0 || low < kFirstTreePage || low >= next) return false;
      continue;
    }
    if (flags == 0) {
      if (low > room) return false;
    } else if (flags == kBigData) {
      if (room < 8) return false;
      uint64_t first = GetU64(data, 0);
      uint64_t pages = (kPageHeader - 1 + static_cast<uint64_t>(low)) / size + 1;
      if (!RunFits(first, pages, next)) return false;
      // The run's first page says it is that run, at least that long.
      const uint8_t* run = p + (first - pgno) * size;
      if (GetU64(run, kPagePgno) != first || GetU16(run, kPageFlags) != kOverflow ||
          GetU32(run, kPageOverflowCount) < pages)
        return false;
    } else if (flags == kSubData) {
      if (low != kDbRecordSize || room < kDbRecordSize) return false;
      uint64_t root = GetU64(data, kDbRoot);
      if (root != kNoPage && (root < kFirstTreePage || root >= next)) return false;
    } else if (flags == kDupData) {
      // A sub-page: LMDB writes it with its dirty flag.
      if (low > room || !CheckDupSubPage(data, low)) return false;
    } else if (flags == (kSubData | kDupData)) {
      // A sub-database's record: a tree of LEAF2 leaves of this entry size.
      if (low != kDbRecordSize || room < kDbRecordSize) return false;
      uint64_t root = GetU64(data, kDbRoot);
      if (GetU32(data, kDbPad) != kEntrySize || GetU16(data, kDbFlags) != kDupFixed ||
          GetU16(data, kDbDepth) < 1 || root < kFirstTreePage || root >= next)
        return false;
    } else {
      return false;  // flags LMDB never writes
    }
  }
  return true;
}

}  // namespace

// A LEAF2 page or sub-page of `size` bytes: LMDB keeps its bounds so
// that the lower one counts the entries (2 bytes each) and the free
// space between them is what the entries leave of the page.
bool CheckLeaf2(const uint8_t* p, size_t size) {
  if (size < kPageHeader) return false;
  unsigned lower = GetU16(p, kPageLower), upper = GetU16(p, kPageUpper);
  if (lower < kPageHeader || (lower - kPageHeader) % 2 != 0) return false;
  size_t count = (lower - kPageHeader) / 2;
  return count >= 1 && kPageHeader + count * kEntrySize <= size && upper == size - 2 * count;
}

bool CheckDupSubPage(const uint8_t* data, size_t size) {
  // LMDB writes a sub-page with its dirty flag.
  return CheckLeaf2(data, size) && GetU16(data, kPageFlags) == (kLeaf | kLeaf2 | kSubPage | kDirty) &&
         GetU16(data, kPagePad) == kEntrySize;
}

void PageChecks::Cover(uint64_t pages) {
  size_t words = static_cast<size_t>((pages + 63) / 64);
  if (words > bits_.size()) bits_.resize(words, 0);
}

int CheckFreeList(MDB_txn* txn, uint64_t nextPgno) {
  MDB_cursor* c = nullptr;
  int rc = mdb_cursor_open(txn, 0, &c);  // 0: the free database
  if (rc != 0) return rc;
  std::vector<uint64_t> all;
  MDB_val k, v;
  for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    const uint8_t* ids = static_cast<const uint8_t*>(v.mv_data);
    if (k.mv_size != 8 || v.mv_size < 8 || v.mv_size % 8 != 0 ||
        GetU64(ids, 0) != v.mv_size / 8 - 1) {
      rc = MDB_CORRUPTED;
      break;
    }
    uint64_t before = nextPgno;
    for (size_t at = 8; at < v.mv_size && rc == 0; at += 8) {
      uint64_t id = GetU64(ids, at);
      if (id < kFirstTreePage || id >= before) rc = MDB_CORRUPTED;
      before = id;
      all.push_back(id);
    }
    if (rc != 0) break;
  }
  mdb_cursor_close(c);
  if (rc != MDB_NOTFOUND) return rc;
  std::sort(all.begin(), all.end());
  return std::adjacent_find(all.begin(), all.end()) == all.end() ? 0 : MDB_CORRUPTED;
}

}  // namespace rm

extern "C" int rm_page_check(void* checks, const void* page, uint64_t pgno, uint64_t nextPgno,
                             unsigned pageSize, int freeList) {
  rm::PageChecks* known = static_cast<rm::PageChecks*>(checks);
  if (!known || known->Known(pgno)) return 1;
  const uint8_t* p = static_cast<const uint8_t*>(page);
  if (kdx::GetU64(p, rm::kPagePgno) != pgno || pgno < rm::kFirstTreePage) return 0;
  bool ok = false;
  switch (kdx::GetU16(p, rm::kPageFlags)) {
    case rm::kBranch: ok = rm::CheckNodes(p, pgno, nextPgno, pageSize, false, freeList); break;
    case rm::kLeaf: ok = rm::CheckNodes(p, pgno, nextPgno, pageSize, true, freeList); break;
    // The leaves of a sub-database (patch 0007 keeps them there).
    case rm::kLeaf | rm::kLeaf2: ok = rm::CheckLeaf2(p, pageSize); break;
    case rm::kOverflow: ok = rm::RunFits(pgno, kdx::GetU32(p, rm::kPageOverflowCount), nextPgno); break;
    default: ok = false;  // meta, sub-page, dirty, loose or unknown
  }
  if (ok) known->Mark(pgno);
  return ok;
}

extern "C" void rm_page_written(void* checks, uint64_t pgno) {
  if (checks) static_cast<rm::PageChecks*>(checks)->Written(pgno);
}
