/* The check of LMDB's branch, leaf and overflow pages as LMDB takes them
 * from the map, and of the free-page list before the first write.
 *
 * LMDB believes what its pages say: node offsets, key and data sizes,
 * child and overflow page numbers. The copy of LMDB the engine compiles
 * (lmdb_sources.cmake) calls rm_page_check for every page mdb_page_get
 * takes from the map and rm_page_written for every page LMDB dirties. A
 * page that fails is MDB_CORRUPTED, before LMDB reads anything it says.
 * Each page is checked once per open file: a bitmap of the pages checked,
 * one bit a page; pages LMDB wrote itself are marked as checked. The
 * engine calls LMDB for one file under that file's mutex, so the bitmap
 * needs no lock of its own.
 *
 * This header is read by LMDB's C sources and by the engine.
 */
#ifndef RM_ENGINE_PAGE_CHECK_H_
#define RM_ENGINE_PAGE_CHECK_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when the page numbered `pgno` at `page` holds together: its own
 * number, a branch, leaf, LEAF2 leaf or overflow page, and everything it
 * names inside the page or below `nextPgno` (a leaf's sub-pages and
 * sub-database records too); a page of the free-page database (`freeList`
 * nonzero) also has its nodes at 8-byte boundaries with the key and value
 * sizes LMDB reads there. `checks` is the environment's user context (a
 * PageChecks, or null: nothing is checked). */
int rm_page_check(void* checks, const void* page, uint64_t pgno, uint64_t nextPgno,
                  unsigned pageSize, int freeList);

/* LMDB dirtied page `pgno`: it writes that page itself. */
void rm_page_written(void* checks, uint64_t pgno);

#ifdef __cplusplus
}

#include <lmdb.h>

#include <vector>

namespace rm {

class PageChecks {
 public:
  // Forgets every page: a new file.
  void Reset() { bits_.clear(); }
  // Room for the pages of a map of `pages` pages; what is known stays.
  void Cover(uint64_t pages);

  bool Known(uint64_t pgno) const {
    return pgno / 64 < bits_.size() && (bits_[pgno / 64] >> (pgno % 64) & 1);
  }
  void Mark(uint64_t pgno) {
    if (pgno / 64 < bits_.size()) bits_[pgno / 64] |= uint64_t(1) << (pgno % 64);
  }

  // LMDB dirtied `pgno` (rm_page_written): marked checked, and counted for
  // the room of the write transaction (data_file_map.cpp).
  void Written(uint64_t pgno) {
    Mark(pgno);
    ++written_;
    if (pgno < fresh_) ++reused_;
    if (pgno >= writtenEnd_) writtenEnd_ = pgno + 1;
  }
  // Counts again from zero, for a write transaction that begins with
  // `fresh` the first page after those the file uses.
  void StartWrites(uint64_t fresh) {
    written_ = writtenEnd_ = reused_ = 0;
    fresh_ = fresh;
  }
  // The pages dirtied since StartWrites; those of them below `fresh` (taken
  // from the free list); one past the highest of them (0 when none).
  uint64_t written() const { return written_; }
  uint64_t reused() const { return reused_; }
  uint64_t writtenEnd() const { return writtenEnd_; }

 private:
  std::vector<uint64_t> bits_;
  uint64_t written_ = 0, reused_ = 0, writtenEnd_ = 0, fresh_ = 0;
};

// A LEAF2 page of `size` bytes (a leaf of a sub-database of duplicates, or
// a sub-page): its bounds as LMDB keeps them (the lower one counts the
// entries, 2 bytes each, and the free space is what the entries leave), at
// least one entry, every 4-byte position inside it.
bool CheckLeaf2(const uint8_t* p, size_t size);
// A key's duplicates kept inline in its leaf node (`size` bytes at `data`):
// a LEAF2 sub-page of positions, flagged as LMDB writes one.
bool CheckDupSubPage(const uint8_t* data, size_t size);

// Walks the free database of `txn` (a read transaction) and checks each
// entry as LMDB's page allocator will read it: an 8-byte transaction id,
// then a count and that many page numbers in descending order, each at
// least 2 and below `nextPgno`, no page named twice. MDB_CORRUPTED
// otherwise, so that a crafted list cannot make LMDB hand out pages
// outside the map or one page twice.
int CheckFreeList(MDB_txn* txn, uint64_t nextPgno);

}  // namespace rm
#endif

#endif /* RM_ENGINE_PAGE_CHECK_H_ */
