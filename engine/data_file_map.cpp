// How large the map may be and how it grows: the limit of this process, the
// file size limit and the room on the device, the commit reserve batches
// leave below them, the room an operation and a commit may take, the
// growth of the map (and file) ahead of the batches, and the trim of the
// file's unused tail at its last close.
#include "engine/data_file.h"

#include <algorithm>

#include "engine/data_file_internal.h"
#include "engine/engine_os.h"
#include "engine/store_calls.h"
#include "engine/rm_status.h"
#include "frame/bytes.h"

namespace rm {

using data_file_internal::kGrowBound;
using data_file_internal::kGrowStep;
using data_file_internal::kMinAhead;
using data_file_internal::OpsCap;
using data_file_internal::RoundUp;
using data_file_internal::Val;
using kdx::GetU64;

namespace data_file_internal {

// The map limit: what this process can map again at any later open,
// lowered by RMAPI32_MAP_LIMIT (bytes) for tests.
uint64_t MapLimit() { return LoweredByEnv(kMapLimitVariable, AddressSpaceMapLimit()); }

}  // namespace data_file_internal

// How far the map may grow for the batch that begins: the map limit, the
// file size limit and what the device has room for, whichever is least.
// Batches stop short of it by the commit reserve (OpsCap), so at a full
// device the batch that stops there commits in space it already holds.
void DataFile::SetWriteLimit() {
  writeLimit_ = std::min(mapLimit_, fileSizeLimit_);
  limitIsDevice_ = false;
  uint64_t room = DeviceRoom(StoreFile(env_), path_.c_str());
  if (room != UINT64_MAX && mapSize_ + room / kPageSize * kPageSize < writeLimit_) {
    writeLimit_ = mapSize_ + room / kPageSize * kPageSize;
    limitIsDevice_ = true;
  }
}

// The status of an operation that does not fit the map when it cannot
// grow: 18 when the device is full, else 54 (or what the growth met).
uint16_t DataFile::FullStatus() const {
  if (growStatus_ != RM_STATUS_OK) return growStatus_;
  return limitIsDevice_ ? RM_STATUS_DISK_FULL : RM_STATUS_RECORD_LIMIT;
}

// ---- Room ---------------------------------------------------------------------
//
// LMDB takes a write transaction's new pages from the free list or after
// the last page the file uses, and fails the transaction (MDB_MAP_FULL)
// when one would reach the map's last page. The engine sees every page
// LMDB dirties (PageChecks::Written), so it knows how far the open batch
// has reached, and before each operation it checks that the most the
// operation and then the batch's commit can take still lies below the map
// (Fits); if not, the batch commits first. The bounds count each tree as
// splitting at every level and every page as new, none from the free list
// but near the limit, where the map cannot grow ahead (FreePages).

namespace {

constexpr uint64_t kLongestRun = 17;  // pages of a value of 65,536 bytes (LMDB's OVPAGES)
constexpr uint64_t kSubTreeDepth = 5;  // a value's duplicates below a key entry, if any
constexpr uint64_t kIdsPerPage = 509;  // page numbers in one page of LMDB's free list

uint64_t ValuePages(uint64_t bytes) { return (bytes + 15) / kPageSize + 1; }

}  // namespace

// The pages the file uses: up to the last page its newest meta page names.
uint64_t DataFile::UsedPages() const {
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  return static_cast<uint64_t>(info.me_last_pgno) + 1;
}

// A put into `dbi`: every page of the path copied and split, and a new
// root; in a database with duplicates, the same again in the tree of the
// value's duplicates.
uint64_t DataFile::PutPages(MDB_dbi dbi) const {
  MDB_stat s;
  unsigned flags = 0;
  uint64_t depth = mdb_stat(txn_, dbi, &s) == 0 ? s.ms_depth : 32;
  if (mdb_dbi_flags(txn_, dbi, &flags) == 0 && (flags & MDB_DUPSORT)) depth += kSubTreeDepth;
  return 2 * (depth + 1) + 1;
}

uint64_t DataFile::OperationPages(uint8_t type, uint32_t n, uint32_t had, uint64_t* runs) const {
  uint64_t pages = PutPages(recordsDb_);
  uint64_t total = static_cast<uint64_t>(had) + n;
  if (type == kOpAppend ? total <= kInlineMax : n <= kInlineMax) {
    // One value: the header and the record's bytes.
    *runs = ValuePages(kRecordHeaderSize + (type == kOpAppend ? total : n));
  } else {
    // The new bytes in chunks, and the chunk an append refills or fills
    // from the inline bytes; consecutive entries fill their leaves at
    // least half.
    uint64_t chunks = n / kChunkMax + 2;
    *runs = 1 + (n + chunks * 64) / kPageSize + chunks + kLongestRun;
    pages += PutPages(chunksDb_) + 2 * (chunks * 32 / 2000 + 1);
  }
  pages += *runs;
  if (type == kOpInsert)
    for (MDB_dbi dbi : keyDbs_) pages += PutPages(dbi);
  return pages;
}

uint64_t DataFile::CommitPages(uint64_t dirtied) const {
  // LMDB's commit writes the free list: the pages this batch freed (a
  // page copied frees its old one; an append frees up to two values'
  // runs), 8 bytes each in one value, and the free pages it took from the
  // list and did not use, in values of a page each; it may write each
  // twice as they change under it. (The free list's size unknown: every
  // page of the file might be free.)
  MDB_stat f;
  uint64_t listPages = mdb_stat(txn_, 0, &f) == 0
                           ? f.ms_branch_pages + f.ms_leaf_pages + f.ms_overflow_pages
                           : TxnEnd();
  uint64_t freed = dirtied + 2 * kLongestRun * batchAppends_ + 1;
  uint64_t pages =
      2 * (ValuePages(8 * (freed + 1)) + (listPages * 512 + dirtied) / kIdsPerPage + 1);
  // The trees that change at every commit: the free list's (the records
  // taken from it are deleted: its pages copied), the counts' and the main
  // database's, which names the others.
  pages += PutPages(0) + listPages + PutPages(metaDb_) + PutPages(1);
  return pages;
}

// One past the last page the open transaction may have taken: its new
// pages lie after those the file used when it began, and a run of pages
// may follow the first one LMDB names.
uint64_t DataFile::TxnEnd() const {
  uint64_t end = pageChecks_.writtenEnd();
  return std::max(txnStartPages_, end ? end + kLongestRun - 1 : 0);
}

// Pages of one page each come from the free list while it has any that
// LMDB may take (FreePages); the rest, and the commit, from the map's
// tail.
bool DataFile::Fits(uint64_t need, uint64_t runs) const {
  uint64_t freeLeft = freeForBatch_ > pageChecks_.reused() ? freeForBatch_ - pageChecks_.reused() : 0;
  uint64_t single = need - runs;
  uint64_t fromTail = runs + (single > freeLeft ? single - freeLeft : 0);
  uint64_t end = TxnEnd() + fromTail + CommitPages(pageChecks_.written() + need);
  return end < mapSize_ / kPageSize;
}

// The pages a write transaction that begins now may take from the free
// list: those of its records older than the last commit and than every
// state a reader publishes (OldestRead: LMDB takes the pages freed before
// the oldest of them).
// Counted only near the limit, where the map cannot grow ahead: a walk of
// the free list, small next to a batch. 0 when it cannot be read.
uint64_t DataFile::FreePages() {
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  uint64_t pages = 0;
  uint64_t below = OldestRead(env_, static_cast<uint64_t>(info.me_last_txnid) + 1, this);
  MDB_txn* txn = nullptr;
  MDB_cursor* c = nullptr;
  if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn) != 0) return 0;
  if (mdb_cursor_open(txn, 0, &c) == 0) {
    MDB_val k, v;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      if (k.mv_size != 8 || v.mv_size < 8 || !InMap(v)) break;
      if (GetU64(static_cast<const uint8_t*>(k.mv_data), 0) >= below) break;
      pages += std::min<uint64_t>(GetU64(static_cast<const uint8_t*>(v.mv_data), 0),
                                  v.mv_size / 8 - 1);
    }
    mdb_cursor_close(c);
  }
  mdb_txn_abort(txn);
  return pages;
}

// Before a batch: the map grows, when the room left is less than two
// batches like the last one (and at least kMinAhead), by a quarter at
// least (doubling after a batch that ran out of room), at most kGrowBound a
// step, and never past the limit less the reserve. The unused tail is
// allocated (FileReserve), so it costs disk while the file is open; the
// last close gives it back (TrimFile).
void DataFile::SizeMapAhead(uint64_t used) {
  uint64_t want = used + std::max(2 * batchGrowth_, kMinAhead);
  if (roomShort_) want = std::max(want, mapSize_ + std::min(mapSize_, kGrowBound));
  roomShort_ = false;
  if (want > mapSize_) GrowMap(OpsCap(writeLimit_), want);
}

// Near the limit batches shrink to the room left, down to a few
// operations each; their commits do not sync (the last close does), or
// the last records of a file that fills would each wait for the disk.
void DataFile::EnterNearLimit() {
  if (nearLimit_) return;
  nearLimit_ = true;
  mdb_env_set_flags(env_, MDB_NOSYNC, 1);
}

bool DataFile::GrowMap(uint64_t cap, uint64_t atLeast) {
  growStatus_ = RM_STATUS_OK;
  cap = cap / kPageSize * kPageSize;
  uint64_t step = std::min(std::max<uint64_t>(mapSize_ / 4, kGrowStep), kGrowBound);
  uint64_t grown = RoundUp(std::max(mapSize_ + step, atLeast), kGrowStep);
  if (grown > cap) grown = cap;
  if (grown <= mapSize_) return false;
  for (;;) {
    bool mapLost = false;
    int rc = StoreGrow(env_, static_cast<size_t>(mapSize_), static_cast<size_t>(grown), &mapLost);
    if (rc == 0) break;
    if (mapLost) {
      // No room in the address space for the larger map: the environment
      // is opened again on the old one, or (when even that cannot be
      // mapped) no more LMDB calls on this file.
      uint64_t old = mapSize_;
      CloseEnv();
      if (OpenEnv(true, old) != RM_STATUS_OK) {
        CloseEnv();
        failed_ = true;
      }
      growStatus_ = failed_ ? RM_STATUS_IO_ERROR : GrowthStatus(rc);
      return false;
    }
    growStatus_ = GrowthStatus(rc);
    // The file could not grow, and the map is as it was. A device without
    // room for the whole step may still have room for a smaller one.
    if (growStatus_ != RM_STATUS_DISK_FULL || grown - mapSize_ <= kGrowStep) return false;
    grown = mapSize_ + RoundUp((grown - mapSize_) / 2, kGrowStep);
  }
  growStatus_ = RM_STATUS_OK;
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  mapSize_ = info.me_mapsize;
  pageChecks_.Cover(mapSize_ / kPageSize);
  map_ = nullptr;
  // The map moved: found again through the header record.
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn) == 0) {
    MDB_val k = Val(kHeaderName, sizeof kHeaderName - 1), v;
    if (mdb_get(txn, metaDb_, &k, &v) == 0) LocateMap(v.mv_data);
    mdb_txn_abort(txn);
  }
  if (!map_) failed_ = true;
  return map_ != nullptr;
}

// The file's blocks after its last used page go, once everything before
// them is synced and the map is gone: the open check needs the file to
// reach the last page its newest meta page names, which it still does, and
// a crash before the cut leaves the longer file, as valid. A cut that
// fails leaves that longer file too, whole: nothing to report.
void DataFile::TrimFile(uint64_t used) {
  int64_t size = 0;
  if (kdx::FileSize(file_, &size) && static_cast<uint64_t>(size) > used) (void)FileTrim(file_, used);
}

}  // namespace rm
