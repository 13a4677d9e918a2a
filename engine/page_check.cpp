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
// (F_SUBDATA). The engine has no databases with duplicates, so LEAF2
// pages and sub-pages are refused.
#include "engine/page_check.h"

#include <algorithm>

#include "frame/bytes.h"

namespace rm {

using kdx::GetU16;
using kdx::GetU32;
using kdx::GetU64;

namespace {

constexpr size_t kPagePgno = 0;
constexpr size_t kPageFlags = 10;
constexpr size_t kPageLower = 12;
constexpr size_t kPageUpper = 14;
constexpr size_t kPageOverflowCount = 12;
constexpr size_t kPageHeader = 16;

constexpr uint16_t kBranch = 0x01;
constexpr uint16_t kLeaf = 0x02;
constexpr uint16_t kOverflow = 0x04;

constexpr size_t kNodeLow = 0;
constexpr size_t kNodeHigh = 2;
constexpr size_t kNodeFlags = 4;
constexpr size_t kNodeKeySize = 6;
constexpr size_t kNodeHeader = 8;

constexpr uint16_t kBigData = 0x01;
constexpr uint16_t kSubData = 0x02;

constexpr size_t kDbRecordSize = 48;  // a named database's record
constexpr size_t kDbRoot = 40;
constexpr uint64_t kNoPage = ~uint64_t(0);
constexpr uint64_t kFirstPage = 2;  // pages 0 and 1 are the meta pages
constexpr uint16_t kMaxKeySize = 511;

// An overflow run that starts at `first` and needs `pages` pages lies
// between the meta pages and `next`.
bool RunFits(uint64_t first, uint64_t pages, uint64_t next) {
  return first >= kFirstPage && first < next && pages >= 1 && pages <= next - first;
}

bool CheckNodes(const uint8_t* p, uint64_t pgno, uint64_t next, unsigned size, bool leaf) {
  unsigned lower = GetU16(p, kPageLower), upper = GetU16(p, kPageUpper);
  if (lower < kPageHeader || lower > upper || upper > size || (lower - kPageHeader) % 2 != 0)
    return false;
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
    size_t room = size - (at + kNodeHeader + key);  // for the data
    const uint8_t* data = node + kNodeHeader + key;
    if (!leaf) {
      // A child: below the next page, past the meta pages; the high bits
      // (flags) are zero in every file a build of this engine can map.
      if (flags != 0 || low < kFirstPage || low >= next) return false;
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
      if (root != kNoPage && (root < kFirstPage || root >= next)) return false;
    } else {
      return false;  // duplicates, or flags LMDB never writes
    }
  }
  return true;
}

}  // namespace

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
      if (id < kFirstPage || id >= before) rc = MDB_CORRUPTED;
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
                             unsigned pageSize) {
  rm::PageChecks* known = static_cast<rm::PageChecks*>(checks);
  if (!known || known->Known(pgno)) return 1;
  const uint8_t* p = static_cast<const uint8_t*>(page);
  if (kdx::GetU64(p, rm::kPagePgno) != pgno || pgno < rm::kFirstPage) return 0;
  bool ok = false;
  switch (kdx::GetU16(p, rm::kPageFlags)) {
    case rm::kBranch: ok = rm::CheckNodes(p, pgno, nextPgno, pageSize, false); break;
    case rm::kLeaf: ok = rm::CheckNodes(p, pgno, nextPgno, pageSize, true); break;
    case rm::kOverflow: ok = rm::RunFits(pgno, kdx::GetU32(p, rm::kPageOverflowCount), nextPgno); break;
    default: ok = false;  // meta, LEAF2, sub-page, dirty, loose or unknown
  }
  if (ok) known->Mark(pgno);
  return ok;
}

extern "C" void rm_page_written(void* checks, uint64_t pgno) {
  if (checks) static_cast<rm::PageChecks*>(checks)->Written(pgno);
}
