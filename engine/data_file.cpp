// The data file on LMDB: open and checks, batches of inserts and appends,
// record and key reads, stat, create.
//
// Damage: LMDB trusts its own pages, so what this file reads is checked
// before it is believed. At open, the meta pages and the file's length
// (CheckStoreFile), the meta records, the databases and their entry
// counts; at every read, that a value lies inside the mapped file, that a
// record's header, inline bytes and chunks add up to its length and match
// their CRC-32s, and that a key entry has its length and names a record
// whose key it holds. A mismatch is RM_STATUS_FILE_DAMAGED. Nothing here
// ever shortens or rewrites a file to repair it; a file is written only by
// inserts and appends, in LMDB transactions.
#include "engine/data_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/checksum.h"
#include "engine/engine_os.h"
#include "engine/store_calls.h"
#include "engine/rm_status.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace rm {

using kdx::GetU32;
using kdx::PutU32;

namespace {

constexpr uint32_t kMaxRecords = 0xFFFFFFFEu;
constexpr uint64_t kCreateMapSize = 64u << 10;
constexpr uint64_t kGrowStep = 64u << 10;
constexpr int kOpenTries = 8;
constexpr uint16_t kRetryOpen = 0xFFFF;  // the path now names another file: open again

uint64_t RoundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

// Batches grow the map up to this; the rest of the limit is kept for the
// commit of the batch that stopped there (its free-page list).
uint64_t OpsCap(uint64_t limit) {
  uint64_t reserve = std::min<uint64_t>(std::max<uint64_t>(limit / 16, 1u << 20), limit / 2);
  return limit - reserve;
}

MDB_val Val(const void* p, size_t n) {
  MDB_val v;
  v.mv_size = n;
  v.mv_data = const_cast<void*>(p);
  return v;
}

bool Full(int rc) { return rc == MDB_MAP_FULL || rc == MDB_TXN_FULL; }

// LMDB reports the system's errors as it got them: errno, or on Windows
// the system error code; engine_os tells which of them is memory.
bool OutOfMemory(int rc) { return GrowthStatus(rc) == RM_STATUS_OUT_OF_MEMORY; }

// The map limit: what this process can map again at any later open,
// lowered by RMAPI32_MAP_LIMIT (bytes) for tests.
uint64_t MapLimit() {
  uint64_t limit = AddressSpaceMapLimit();
  if (const char* v = std::getenv("RMAPI32_MAP_LIMIT")) {
    uint64_t n = 0;
    for (; *v >= '0' && *v <= '9' && n < limit; ++v) n = n * 10 + static_cast<uint64_t>(*v - '0');
    if (n && n < limit) limit = n;
  }
  return limit;
}

}  // namespace

DataFile::~DataFile() {
  CloseEnv();
  if (file_ != kdx::kNoFile) kdx::FileClose(file_);
}

uint16_t DataFile::Fail(int rc) {
  switch (rc) {
    case MDB_SUCCESS: return RM_STATUS_OK;
    case MDB_MAP_FULL:
    case MDB_TXN_FULL: return RM_STATUS_RECORD_LIMIT;
    case MDB_CORRUPTED:
    case MDB_PAGE_NOTFOUND:
    case MDB_INVALID:
    case MDB_INCOMPATIBLE:
    case MDB_VERSION_MISMATCH:
    case MDB_NOTFOUND:
    case MDB_KEYEXIST:
    case MDB_BAD_VALSIZE:
    case MDB_CURSOR_FULL:  // a tree deeper than LMDB descends
    case MDB_BAD_TXN:      // a read after one of these
      return RM_STATUS_FILE_DAMAGED;
    default: return OutOfMemory(rc) ? RM_STATUS_OUT_OF_MEMORY : RM_STATUS_IO_ERROR;
  }
}

bool DataFile::InMap(const MDB_val& v) const {
  const uint8_t* p = static_cast<const uint8_t*>(v.mv_data);
  if (v.mv_size == 0) return true;
  return p >= map_ && static_cast<uint64_t>(p - map_) <= mapSize_ &&
         v.mv_size <= mapSize_ - static_cast<uint64_t>(p - map_);
}

// ---- Environment and transactions -------------------------------------------

uint16_t DataFile::OpenEnv(bool writable, uint64_t mapSize) {
  int64_t size = 0;
  if (!kdx::FileSize(file_, &size)) return RM_STATUS_IO_ERROR;
  if (mapSize == 0) mapSize = RoundUp(static_cast<uint64_t>(size), kPageSize);
  if (mapSize > mapLimit_) return RM_STATUS_RECORD_LIMIT;
  int rc = mdb_env_create(&env_);
  if (rc != 0) return RM_STATUS_OUT_OF_MEMORY;
  unsigned flags = MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOTLS |
                   (writable ? MDB_WRITEMAP | MDB_NOMETASYNC : MDB_RDONLY);
  // The pages checked so far stay known while the file stays locked.
  if (!writable) pageChecks_.Reset();
  pageChecks_.Cover(mapSize / kPageSize);
  mdb_env_set_userctx(env_, &pageChecks_);
  rc = mdb_env_set_maxdbs(env_, kMaxKeys + 3);
  if (rc == 0) rc = mdb_env_set_mapsize(env_, static_cast<size_t>(mapSize));
  if (rc == 0) rc = StoreOpen(env_, StorePath(path_.c_str()).c_str(), flags);
  if (rc != 0) {
    CloseEnv();
    if (OutOfMemory(rc)) return sizeof(void*) < 8 ? RM_STATUS_RECORD_LIMIT : RM_STATUS_OUT_OF_MEMORY;
    if (rc == ENOENT) return RM_STATUS_FILE_NOT_FOUND;
    return Fail(rc == MDB_NOTFOUND ? MDB_INVALID : rc);
  }
  if (!SameFile(file_, StoreFile(env_))) {
    CloseEnv();
    return kRetryOpen;
  }
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  map_ = nullptr;  // found from the first value read
  mapSize_ = writable ? info.me_mapsize : std::min<uint64_t>(info.me_mapsize, size);
  pageChecks_.Cover(info.me_mapsize / kPageSize);
  envWritable_ = writable;
  return OpenDatabases();
}

void DataFile::CloseEnv() {
  if (!env_) return;
  CloseCursors();
  if (txn_) mdb_txn_abort(txn_);
  txn_ = nullptr;
  mdb_env_close(env_);
  env_ = nullptr;
  map_ = nullptr;
  mapSize_ = 0;
}

void DataFile::CloseCursors() {
  cached_ = 0;
  recordsAt_ = 0;
  for (CursorSlot* s : slots_) {
    if (s->cursor) mdb_cursor_close(s->cursor);
    s->cursor = nullptr;
  }
  for (MDB_cursor*& c : cursors_) {
    if (c) mdb_cursor_close(c);
    c = nullptr;
  }
}

void DataFile::AddSlot(CursorSlot* slot) { slots_.push_back(slot); }

void DataFile::DropSlot(CursorSlot* slot) {
  if (slot->cursor) mdb_cursor_close(slot->cursor);
  slot->cursor = nullptr;
  slots_.erase(std::remove(slots_.begin(), slots_.end(), slot), slots_.end());
}

MDB_cursor* DataFile::CursorOn(MDB_dbi dbi) {
  if (cursors_.size() <= dbi) cursors_.resize(dbi + 1, nullptr);
  // A transaction LMDB found damage in refuses cursors (MDB_BAD_TXN): 14.
  if (!cursors_[dbi] && (cursorRc_ = mdb_cursor_open(txn_, dbi, &cursors_[dbi])) != 0)
    cursors_[dbi] = nullptr;
  return cursors_[dbi];
}

MDB_cursor* DataFile::SlotCursor(CursorSlot* s, MDB_dbi dbi) {
  if (s->cursor && s->dbi == dbi) return s->cursor;
  if (s->cursor) mdb_cursor_close(s->cursor);
  s->cursor = nullptr;
  if ((cursorRc_ = mdb_cursor_open(txn_, dbi, &s->cursor)) != 0) s->cursor = nullptr;
  s->dbi = dbi;
  return s->cursor;
}

MDB_txn* DataFile::ReadTxn(uint16_t* st) {
  *st = RM_STATUS_OK;
  if (txn_) return txn_;
  if (!env_) {
    *st = RM_STATUS_IO_ERROR;
    return nullptr;
  }
  int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn_);
  if (rc != 0) {
    txn_ = nullptr;
    *st = Fail(rc);
    return nullptr;
  }
  txnWrite_ = false;
  return txn_;
}

uint16_t DataFile::OpenDatabases() {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return Fail(rc);
  uint16_t st = RM_STATUS_OK;
  // Every database is plain: no duplicates, integer or reversed keys.
  auto open = [&](const char* name, MDB_dbi* dbi) {
    if (st != RM_STATUS_OK) return;
    unsigned flags = 0;
    int r = mdb_dbi_open(txn, name, 0, dbi);
    if (r == 0) r = mdb_dbi_flags(txn, *dbi, &flags);
    if (r == 0 && flags != 0) r = MDB_INCOMPATIBLE;
    if (r != 0) st = Fail(r == MDB_NOTFOUND ? MDB_INVALID : r);
  };
  open(kMetaDb, &metaDb_);
  open(kRecordsDb, &recordsDb_);
  open(kChunksDb, &chunksDb_);
  MDB_val k = Val(kHeaderName, sizeof kHeaderName - 1), v;
  if (st == RM_STATUS_OK) {
    rc = mdb_get(txn, metaDb_, &k, &v);
    if (rc == 0) LocateMap(v.mv_data);
    if (rc != 0 || !InMap(v)) st = RM_STATUS_FILE_DAMAGED;
  }
  if (st == RM_STATUS_OK && layout_.keys.empty()) {
    // The first open: the layout and counts from the meta records.
    std::vector<uint8_t> stored;
    st = DecodeHeader(static_cast<const uint8_t*>(v.mv_data), v.mv_size, &stored, &seal_);
    if (st == RM_STATUS_OK && ParseLayout(stored.data(), stored.size(), &layout_) != RM_STATUS_OK)
      st = RM_STATUS_FILE_DAMAGED;
    k = Val(kCountsName, sizeof kCountsName - 1);
    if (st == RM_STATUS_OK && (mdb_get(txn, metaDb_, &k, &v) != 0 || !InMap(v)))
      st = RM_STATUS_FILE_DAMAGED;
    if (st == RM_STATUS_OK)
      st = DecodeCounts(static_cast<const uint8_t*>(v.mv_data), v.mv_size, layout_.keys.size(),
                        &records_, &distinct_);
    if (st != RM_STATUS_OK) layout_.keys.clear();
  }
  keyDbs_.assign(layout_.keys.size(), 0);
  longKey_.assign(layout_.keys.size(), false);
  for (size_t k = 0; k < layout_.keys.size() && st == RM_STATUS_OK; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "key.%u", static_cast<unsigned>(k));
    open(name, &keyDbs_[k]);
    longKey_[k] = layout_.keys[k].length > kMaxInlineKey;
  }
  // The entry counts the meta record promises.
  if (st == RM_STATUS_OK) {
    MDB_stat s;
    if (mdb_stat(txn, recordsDb_, &s) != 0 || s.ms_entries != records_) st = RM_STATUS_FILE_DAMAGED;
    for (size_t k = 0; k < keyDbs_.size() && st == RM_STATUS_OK; ++k)
      if (mdb_stat(txn, keyDbs_[k], &s) != 0 || s.ms_entries > records_) st = RM_STATUS_FILE_DAMAGED;
    if (st == RM_STATUS_OK && records_ > 0) {
      MDB_cursor* c = nullptr;
      MDB_val k, v;
      if (mdb_cursor_open(txn, recordsDb_, &c) != 0) {
        st = RM_STATUS_OUT_OF_MEMORY;
      } else {
        if (mdb_cursor_get(c, &k, &v, MDB_LAST) != 0 || k.mv_size != 4 || !InMap(k) ||
            GetPositionKey(static_cast<const uint8_t*>(k.mv_data)) != records_)
          st = RM_STATUS_FILE_DAMAGED;
        mdb_cursor_close(c);
      }
    }
  }
  if (st == RM_STATUS_OK) {
    rc = mdb_txn_commit(txn);  // keeps the database handles
    if (rc != 0) st = Fail(rc);
  } else {
    mdb_txn_abort(txn);
  }
  return st;
}

uint16_t DataFile::Load(const char* path) {
  path_ = path;
  mapLimit_ = MapLimit();
  fileSizeLimit_ = FileSizeLimit() / kPageSize * kPageSize;
  batchOps_ = kBatchOps;
  if (const char* v = std::getenv("RMAPI32_BATCH_OPS")) {
    uint32_t n = 0;
    for (; *v >= '0' && *v <= '9' && n < kBatchOps; ++v) n = n * 10 + static_cast<uint32_t>(*v - '0');
    if (n && n < kBatchOps) batchOps_ = n;
  }
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    readOnly_ = false;
    file_ = kdx::FileOpen(path, kdx::FileMode::kReadWrite);
    if (file_ == kdx::kNoFile) {
      file_ = kdx::FileOpen(path, kdx::FileMode::kRead);
      readOnly_ = true;
    }
    if (file_ == kdx::kNoFile) return LastOpenStatus(false);
    // A writer keeps every other open out; readers share.
    if (uint16_t locked = FileTryLock(file_, !readOnly_)) return locked;
    // A create may have renamed a new file over the one opened.
    uint16_t st = FileIsAt(file_, path) ? RM_STATUS_OK : kRetryOpen;
    int64_t size = 0;
    if (st == RM_STATUS_OK && !kdx::FileSize(file_, &size)) st = RM_STATUS_IO_ERROR;
    StoreMeta meta;
    if (st == RM_STATUS_OK) st = CheckStoreFile(file_, size, &meta);
    if (st == RM_STATUS_OK) st = OpenEnv(false);
    if (st != kRetryOpen) return st;
    kdx::FileClose(file_);
    file_ = kdx::kNoFile;
  }
  return RM_STATUS_FILE_IN_USE;
}

uint16_t DataFile::BeginWrite() {
  if (readOnly_) return RM_STATUS_READ_ONLY;
  if (failed_ || !env_) return RM_STATUS_IO_ERROR;
  if (txn_ && txnWrite_) return RM_STATUS_OK;
  CloseCursors();
  if (txn_) mdb_txn_abort(txn_);
  txn_ = nullptr;
  if (!envWritable_) {
    // The first write: LMDB opens the file for writing, once every block
    // of it is allocated (a file from elsewhere may have holes).
    int64_t size = 0;
    if (!kdx::FileSize(file_, &size)) return RM_STATUS_IO_ERROR;
    if (int rc = FileReserve(file_, 0, RoundUp(static_cast<uint64_t>(size), kPageSize)))
      return GrowthStatus(rc);
    CloseEnv();
    uint16_t st = OpenEnv(true);
    if (st != RM_STATUS_OK) {
      failed_ = true;
      return st == kRetryOpen ? RM_STATUS_IO_ERROR : st;
    }
  }
  if (!freeListChecked_) {
    // LMDB's page allocator believes the free list: checked once, whole.
    uint16_t st = CheckFreePages();
    if (st != RM_STATUS_OK) return st;
    freeListChecked_ = true;
  }
  // Room for a batch like the last one, so that batches seldom find the map
  // full (and are done again).
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  uint64_t used = (static_cast<uint64_t>(info.me_last_pgno) + 1) * kPageSize;
  if (usedBefore_ && used > usedBefore_) batchGrowth_ = used - usedBefore_;
  usedBefore_ = used;
  uint64_t want = used + batchGrowth_ + batchGrowth_ / 2 + kGrowStep;
  SetWriteLimit();
  if (want > mapSize_ && !nearLimit_) GrowMap(OpsCap(writeLimit_), want);
  if (failed_) return RM_STATUS_IO_ERROR;
  int rc = mdb_txn_begin(env_, nullptr, 0, &txn_);
  if (rc != 0) {
    txn_ = nullptr;
    return Fail(rc);
  }
  txnWrite_ = true;
  if (mapSize_ >= OpsCap(writeLimit_)) EnterNearLimit();
  batchStart_.records = records_;
  batchStart_.distinct = distinct_;
  ops_.clear();
  opCount_ = 0;
  batchTime_ = std::chrono::steady_clock::now();
  return RM_STATUS_OK;
}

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

// At the limit every operation commits alone; those commits do not sync
// (the last close does), or each insert would wait for the disk.
void DataFile::EnterNearLimit() {
  if (nearLimit_) return;
  nearLimit_ = true;
  mdb_env_set_flags(env_, MDB_NOSYNC, 1);
}

void DataFile::AbortWrite() {
  CloseCursors();
  if (txn_) mdb_txn_abort(txn_);
  txn_ = nullptr;
  txnWrite_ = false;
  records_ = batchStart_.records;
  distinct_ = batchStart_.distinct;
}

bool DataFile::GrowMap(uint64_t cap, uint64_t atLeast) {
  growStatus_ = RM_STATUS_OK;
  cap = cap / kPageSize * kPageSize;
  uint64_t grown = RoundUp(std::max(mapSize_ + std::max<uint64_t>(mapSize_ / 4, kGrowStep), atLeast),
                           kGrowStep);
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

uint16_t DataFile::CheckFreePages() {
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  if (rc == 0) {
    rc = CheckFreeList(txn, static_cast<uint64_t>(info.me_last_pgno) + 1);
    mdb_txn_abort(txn);
  }
  return Fail(rc);
}

void DataFile::LocateMap(const void* inside) {
  map_ = static_cast<const uint8_t*>(MapBase(inside));
}

// Does the open batch's operations again in a new write transaction.
uint16_t DataFile::Replay() {
  if (failed_ || !env_) return RM_STATUS_IO_ERROR;
  int rc = mdb_txn_begin(env_, nullptr, 0, &txn_);
  if (rc != 0) {
    txn_ = nullptr;
    failed_ = true;
    return Fail(rc);
  }
  txnWrite_ = true;
  size_t at = 0;
  while (at < ops_.size()) {
    uint8_t type = ops_[at];
    uint32_t position = GetU32(&ops_[at], 1);
    uint32_t n = GetU32(&ops_[at], 5);
    uint32_t inserted = 0;
    rc = 0;
    uint16_t st = Apply(type, position, &ops_[at + 9], n, &inserted, &rc);
    if (rc != 0 || st != RM_STATUS_OK) {
      AbortWrite();
      failed_ = true;
      return rc ? Fail(rc) : st;
    }
    at += 9 + n;
  }
  return RM_STATUS_OK;
}

uint16_t DataFile::CommitWrite() {
  for (int round = 0; round < 64; ++round) {
    CloseCursors();
    std::vector<uint8_t> counts = EncodeCounts(records_, distinct_);
    MDB_val k = Val(kCountsName, sizeof kCountsName - 1), v = Val(counts.data(), counts.size());
    int rc = mdb_put(txn_, metaDb_, &k, &v, 0);
    if (rc == 0) {
      rc = StoreCommit(txn_);
    } else {
      mdb_txn_abort(txn_);
    }
    txn_ = nullptr;
    txnWrite_ = false;
    if (rc == 0) {
      ops_.clear();
      opCount_ = 0;
      return RM_STATUS_OK;
    }
    records_ = batchStart_.records;
    distinct_ = batchStart_.distinct;
    if (rc == MDB_MAP_FULL && GrowMap(writeLimit_)) {
      uint16_t st = Replay();
      if (st != RM_STATUS_OK) return st;
      continue;
    }
    if (rc == MDB_MAP_FULL && nearLimit_ && opCount_ <= 1) {
      // At the limit each operation commits alone: one that does not fit is
      // refused, and nothing reported before is lost.
      ops_.clear();
      opCount_ = 0;
      return FullStatus();
    }
    failed_ = true;
    return rc == MDB_MAP_FULL ? FullStatus() : Fail(rc);
  }
  failed_ = true;
  return RM_STATUS_IO_ERROR;
}

uint16_t DataFile::Flush() {
  if (txn_ && txnWrite_) return CommitWrite();
  return failed_ ? RM_STATUS_IO_ERROR : RM_STATUS_OK;
}

uint16_t DataFile::Shut() {
  uint16_t st = RM_STATUS_OK;
  if (env_) {
    st = Flush();
    if (envWritable_ && !failed_ && StoreSync(env_) != 0 && st == RM_STATUS_OK)
      st = RM_STATUS_IO_ERROR;
    CloseEnv();
  }
  if (file_ != kdx::kNoFile && !kdx::FileClose(file_) && st == RM_STATUS_OK) st = RM_STATUS_IO_ERROR;
  file_ = kdx::kNoFile;
  return st;
}

// ---- Writes -----------------------------------------------------------------

uint16_t DataFile::Insert(const uint8_t* data, uint32_t n, uint32_t* position) {
  if (n > kMaxRecordLength) return RM_STATUS_RECORD_LIMIT;
  if (layout_.variable ? n < layout_.recordLength : n != layout_.recordLength)
    return RM_STATUS_INVALID_RECORD_LENGTH;
  if (records_ >= kMaxRecords) return RM_STATUS_RECORD_LIMIT;
  return Write(kOpInsert, 0, data, n, position);
}

uint16_t DataFile::Append(uint32_t position, const uint8_t* data, uint32_t n) {
  if (position == 0 || position > records_) return RM_STATUS_INVALID_POSITION;
  if (!layout_.variable) return RM_STATUS_INVALID_RECORD_LENGTH;
  uint32_t unused = 0;
  return Write(kOpAppend, position, data, n, &unused);
}

uint16_t DataFile::Write(uint8_t type, uint32_t position, const uint8_t* data, uint32_t n,
                         uint32_t* inserted) {
  for (int round = 0; round < 64; ++round) {
    uint16_t st = BeginWrite();
    if (st != RM_STATUS_OK) return st;
    int rc = 0;
    st = Apply(type, position, data, n, inserted, &rc);
    if (rc == 0) {
      if (st != RM_STATUS_OK) return st;
      size_t at = ops_.size();
      try {
        ops_.resize(at + 9 + n);
      } catch (const std::bad_alloc&) {
        // Without its record the batch cannot be done again: commit it now.
        ops_.resize(at);
        return CommitWrite();
      }
      ops_[at] = type;
      PutU32(&ops_[at], 1, position);
      PutU32(&ops_[at], 5, n);
      if (n) std::memcpy(&ops_[at + 9], data, n);
      ++opCount_;
      if (nearLimit_ || opCount_ >= batchOps_ || ops_.size() >= kBatchBytes ||
          std::chrono::steady_clock::now() - batchTime_ >= std::chrono::seconds(kBatchSeconds))
        return CommitWrite();
      return RM_STATUS_OK;
    }
    // LMDB refused part way: the transaction is void. An operation alone
    // (at the limit) may grow the map into the reserve: if its commit then
    // does not fit, it is refused before it was reported.
    AbortWrite();
    uint64_t cap = nearLimit_ && opCount_ == 0 ? writeLimit_ : OpsCap(writeLimit_);
    if (rc == MDB_MAP_FULL && GrowMap(cap, mapSize_ * 2)) {
      st = Replay();
      if (st != RM_STATUS_OK) return st;
      continue;
    }
    if (opCount_ > 0) {
      // The batch so far is committed, and the operation tried in a batch of
      // its own; at the limit, every operation from now on commits alone.
      if (rc == MDB_MAP_FULL) EnterNearLimit();
      st = Replay();
      if (st == RM_STATUS_OK) st = CommitWrite();
      if (st != RM_STATUS_OK) return st;
      if (Full(rc)) continue;
    }
    return rc == MDB_MAP_FULL ? FullStatus() : Fail(rc);
  }
  return RM_STATUS_IO_ERROR;
}

uint16_t DataFile::Apply(uint8_t type, uint32_t position, const uint8_t* data, uint32_t n,
                         uint32_t* inserted, int* rc) {
  cached_ = 0;
  recordsAt_ = 0;
  if (type == kOpInsert) return PutRecord(data, n, inserted, rc);
  return GrowRecord(position, data, n, rc);
}

uint16_t DataFile::FindEqual(size_t k, const uint8_t* norm, bool* equal, int* rc) {
  *equal = false;
  uint32_t length = layout_.keys[k].length;
  uint32_t head = longKey_[k] ? kMaxInlineKey : length;
  scratch_.assign(norm, norm + head);
  scratch_.resize(head + 4, 0);
  MDB_cursor* c = CursorOn(keyDbs_[k]);
  if (!c) return Fail(cursorRc_);
  MDB_val key = Val(scratch_.data(), scratch_.size()), v;
  int r = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
  std::vector<uint8_t> other;
  while (r == 0) {
    if (key.mv_size != head + 4 || !InMap(key)) return RM_STATUS_FILE_DAMAGED;
    const uint8_t* p = static_cast<const uint8_t*>(key.mv_data);
    if (std::memcmp(p, norm, head) != 0) return RM_STATUS_OK;
    if (!longKey_[k]) {
      *equal = true;
      return RM_STATUS_OK;
    }
    // A long key: the records that share the kept bytes decide.
    uint32_t pos = GetPositionKey(p + head);
    if (pos == 0 || pos > records_) return RM_STATUS_FILE_DAMAGED;
    bool null = false;
    uint16_t st = NormalizedKeyOf(pos, k, &other, &null);
    if (st != RM_STATUS_OK) return st;
    if (std::memcmp(other.data(), norm, length) == 0) {
      *equal = true;
      return RM_STATUS_OK;
    }
    r = mdb_cursor_get(c, &key, &v, MDB_NEXT);
  }
  if (r != MDB_NOTFOUND) *rc = r;
  return RM_STATUS_OK;
}

uint16_t DataFile::PutChunks(uint32_t position, uint32_t first, const uint8_t* data, uint32_t n,
                             int* rc) {
  uint32_t chunk = first;
  for (uint32_t at = 0; at < n; ++chunk) {
    uint32_t take = std::min(n - at, kChunkMax);
    uint8_t key[8];
    PutPositionKey(key, position);
    PutPositionKey(key + 4, chunk);
    MDB_val k = Val(key, 8), v = Val(nullptr, kChunkHeaderSize + take);
    int r = mdb_put(txn_, chunksDb_, &k, &v, MDB_RESERVE);
    if (r != 0) {
      *rc = r;
      return RM_STATUS_OK;
    }
    uint8_t* out = static_cast<uint8_t*>(v.mv_data);
    PutU32(out, kChunkCrc, Crc32(0, data + at, take));
    std::memcpy(out + kChunkHeaderSize, data + at, take);
    at += take;
  }
  return RM_STATUS_OK;
}

uint16_t DataFile::PutRecord(const uint8_t* data, uint32_t n, uint32_t* position, int* rc) {
  uint32_t pos = records_ + 1;
  size_t keys = layout_.keys.size();
  norm_.resize(keys);
  null_.assign(keys, 0);
  equal_.assign(keys, 0);
  for (size_t k = 0; k < keys; ++k) {
    const Key& key = layout_.keys[k];
    norm_[k].resize(key.length);
    NormalizeKey(layout_, key, data, norm_[k].data());
    null_[k] = KeyIsNull(layout_, key, data);
    if (null_[k]) continue;
    bool eq = false;
    uint16_t st = FindEqual(k, norm_[k].data(), &eq, rc);
    if (st != RM_STATUS_OK || *rc != 0) return st;
    if (eq && !key.duplicates) return RM_STATUS_DUPLICATE_KEY;
    equal_[k] = eq;
  }
  uint8_t pk[4];
  PutPositionKey(pk, pos);
  bool inlined = n <= kInlineMax;
  MDB_val k = Val(pk, 4), v = Val(nullptr, kRecordHeaderSize + (inlined ? n : 0));
  int r = mdb_put(txn_, recordsDb_, &k, &v, MDB_APPEND | MDB_RESERVE);
  if (r != 0) {
    *rc = r;
    return RM_STATUS_OK;
  }
  uint8_t* out = static_cast<uint8_t*>(v.mv_data);
  PutU32(out, kRecordLength, n);
  PutU32(out, kRecordChunks, inlined ? 0 : (n + kChunkMax - 1) / kChunkMax);
  PutU32(out, kRecordCrc, inlined ? Crc32(0, data, n) : 0);
  if (inlined) {
    if (n) std::memcpy(out + kRecordHeaderSize, data, n);
  } else {
    uint16_t st = PutChunks(pos, 1, data, n, rc);
    if (st != RM_STATUS_OK || *rc != 0) return st;
  }
  for (size_t i = 0; i < keys; ++i) {
    if (null_[i]) continue;
    uint32_t head = longKey_[i] ? kMaxInlineKey : layout_.keys[i].length;
    scratch_.assign(norm_[i].begin(), norm_[i].begin() + head);
    scratch_.resize(head + 4);
    PutPositionKey(&scratch_[head], pos);
    // No value, but a pointer: LMDB copies the value's bytes from it.
    MDB_val ek = Val(scratch_.data(), scratch_.size()), ev = Val(scratch_.data(), 0);
    // The cursor that looked for an equal value stands on the page the entry goes to.
    MDB_cursor* c = CursorOn(keyDbs_[i]);
    r = c ? mdb_cursor_put(c, &ek, &ev, 0) : cursorRc_;
    if (r != 0) {
      *rc = r;
      return RM_STATUS_OK;
    }
  }
  records_ = pos;
  for (size_t i = 0; i < keys; ++i)
    if (!null_[i] && !equal_[i]) ++distinct_[i];
  *position = pos;
  return RM_STATUS_OK;
}

uint16_t DataFile::GrowRecord(uint32_t position, const uint8_t* data, uint32_t n, int* rc) {
  RecordValue rec;
  uint16_t st = GetRecordValue(position, &rec);
  if (st != RM_STATUS_OK) return st;
  uint32_t length = rec.length, chunks = rec.chunks, inlineBytes = rec.inlineLength;
  cached_ = 0;
  recordsAt_ = 0;
  if (static_cast<uint64_t>(length) + n > kMaxRecordLength) return RM_STATUS_RECORD_LIMIT;
  if (n == 0) return RM_STATUS_OK;
  uint8_t pk[4];
  PutPositionKey(pk, position);
  MDB_val k = Val(pk, 4);
  if (chunks == 0 && inlineBytes + n <= kInlineMax) {
    // Still one value: written again with the new bytes.
    scratch_.assign(rec.inlineBytes, rec.inlineBytes + inlineBytes);
    scratch_.insert(scratch_.end(), data, data + n);
    MDB_val nv = Val(nullptr, kRecordHeaderSize + scratch_.size());
    int r = mdb_put(txn_, recordsDb_, &k, &nv, MDB_RESERVE);
    if (r != 0) {
      *rc = r;
      return RM_STATUS_OK;
    }
    uint8_t* out = static_cast<uint8_t*>(nv.mv_data);
    PutU32(out, kRecordLength, length + n);
    PutU32(out, kRecordChunks, 0);
    PutU32(out, kRecordCrc, Crc32(0, scratch_.data(), scratch_.size()));
    std::memcpy(out + kRecordHeaderSize, scratch_.data(), scratch_.size());
    return RM_STATUS_OK;
  }
  if (chunks == 0) {
    // The record leaves its value: the inline bytes become chunk 1.
    if (inlineBytes > 0) {
      std::vector<uint8_t> moved(rec.inlineBytes, rec.inlineBytes + inlineBytes);
      st = PutChunks(position, 1, moved.data(), inlineBytes, rc);
      if (st != RM_STATUS_OK || *rc != 0) return st;
      chunks = 1;
    }
    st = PutChunks(position, chunks + 1, data, n, rc);
    if (st != RM_STATUS_OK || *rc != 0) return st;
    chunks += (n + kChunkMax - 1) / kChunkMax;
  } else {
    uint8_t ck[8];
    PutPositionKey(ck, position);
    PutPositionKey(ck + 4, chunks);
    MDB_val lk = Val(ck, 8), lv;
    int r = mdb_get(txn_, chunksDb_, &lk, &lv);
    if (r != 0 || !InMap(lv) || lv.mv_size <= kChunkHeaderSize) return RM_STATUS_FILE_DAMAGED;
    uint32_t last = static_cast<uint32_t>(lv.mv_size - kChunkHeaderSize);
    if (last + n <= kChunkMax) {
      // A short last chunk takes the new bytes.
      scratch_.assign(static_cast<const uint8_t*>(lv.mv_data) + kChunkHeaderSize,
                      static_cast<const uint8_t*>(lv.mv_data) + lv.mv_size);
      scratch_.insert(scratch_.end(), data, data + n);
      std::vector<uint8_t> merged;
      merged.swap(scratch_);
      st = PutChunks(position, chunks, merged.data(), static_cast<uint32_t>(merged.size()), rc);
    } else {
      st = PutChunks(position, chunks + 1, data, n, rc);
      chunks += (n + kChunkMax - 1) / kChunkMax;
    }
    if (st != RM_STATUS_OK || *rc != 0) return st;
  }
  uint8_t header[kRecordHeaderSize];
  PutU32(header, kRecordLength, length + n);
  PutU32(header, kRecordChunks, chunks);
  PutU32(header, kRecordCrc, 0);
  MDB_val hv = Val(header, sizeof header);
  int r = mdb_put(txn_, recordsDb_, &k, &hv, 0);
  if (r != 0) *rc = r;
  return RM_STATUS_OK;
}

// ---- Reads --------------------------------------------------------------------

uint16_t DataFile::GetRecordValue(uint32_t position, RecordValue* out) {
  if (position == 0 || position > records_) return RM_STATUS_INVALID_POSITION;
  uint16_t st;
  if (!ReadTxn(&st)) return st;
  if (position == cached_) {
    *out = cache_;
    return RM_STATUS_OK;
  }
  // A walk in physical order steps the records cursor on; anything else seeks.
  MDB_cursor* c = CursorOn(recordsDb_);
  if (!c) return Fail(cursorRc_);
  uint8_t pk[4];
  PutPositionKey(pk, position);
  MDB_val k = Val(pk, 4), v;
  int rc = recordsAt_ && recordsAt_ + 1 == position ? mdb_cursor_get(c, &k, &v, MDB_NEXT)
                                                    : mdb_cursor_get(c, &k, &v, MDB_SET_KEY);
  recordsAt_ = 0;
  if (rc != 0) return Fail(rc == MDB_NOTFOUND ? MDB_CORRUPTED : rc);
  if (k.mv_size != 4 || !InMap(k) || GetPositionKey(static_cast<const uint8_t*>(k.mv_data)) != position)
    return RM_STATUS_FILE_DAMAGED;
  recordsAt_ = position;
  if (!InMap(v) || v.mv_size < kRecordHeaderSize) return RM_STATUS_FILE_DAMAGED;
  const uint8_t* p = static_cast<const uint8_t*>(v.mv_data);
  out->inlineBytes = p + kRecordHeaderSize;
  out->inlineLength = static_cast<uint32_t>(v.mv_size - kRecordHeaderSize);
  out->length = GetU32(p, kRecordLength);
  out->chunks = GetU32(p, kRecordChunks);
  out->crc = GetU32(p, kRecordCrc);
  if (out->length > kMaxRecordLength || out->chunks > out->length ||
      (out->chunks == 0 ? out->inlineLength != out->length : out->inlineLength >= out->length))
    return RM_STATUS_FILE_DAMAGED;
  if (out->inlineLength > 0 && Crc32(0, out->inlineBytes, out->inlineLength) != out->crc)
    return RM_STATUS_FILE_DAMAGED;
  // Kept until the transaction ends or the file is written: a read asks for
  // a record's length, bytes and key one after another.
  cache_ = *out;
  cached_ = position;
  return RM_STATUS_OK;
}

uint16_t DataFile::RecordLength(uint32_t position, uint32_t* length) {
  RecordValue r;
  uint16_t st = GetRecordValue(position, &r);
  if (st == RM_STATUS_OK) *length = r.length;
  return st;
}

uint16_t DataFile::ReadBytes(uint32_t position, uint32_t offset, uint8_t* out, uint32_t n,
                             PieceHint* hint) {
  RecordValue r;
  uint16_t st = GetRecordValue(position, &r);
  if (st != RM_STATUS_OK) return st;
  uint32_t length = r.length, chunks = r.chunks, inlineBytes = r.inlineLength;
  if (static_cast<uint64_t>(offset) + n > length) return RM_STATUS_FILE_DAMAGED;
  if (inlineBytes > 0 && offset < inlineBytes) {
    uint32_t take = std::min(n, inlineBytes - offset);
    std::memcpy(out, r.inlineBytes + offset, take);
    out += take;
    offset += take;
    n -= take;
  }
  if (n == 0) return RM_STATUS_OK;
  // The chunks: from the one the hint names when it lies at or before the offset.
  uint32_t chunk = 1, start = inlineBytes;
  if (hint && hint->position == position && hint->chunk >= 1 && hint->chunk <= chunks &&
      hint->chunkStart <= offset && hint->chunkStart >= inlineBytes) {
    chunk = hint->chunk;
    start = hint->chunkStart;
  }
  for (; n > 0; ++chunk) {
    if (chunk > chunks) return RM_STATUS_FILE_DAMAGED;
    uint8_t ck[8];
    PutPositionKey(ck, position);
    PutPositionKey(ck + 4, chunk);
    MDB_val k = Val(ck, 8), cv;
    int rc = mdb_get(txn_, chunksDb_, &k, &cv);
    if (rc != 0) return Fail(rc == MDB_NOTFOUND ? MDB_CORRUPTED : rc);
    if (!InMap(cv) || cv.mv_size <= kChunkHeaderSize) return RM_STATUS_FILE_DAMAGED;
    const uint8_t* c = static_cast<const uint8_t*>(cv.mv_data);
    uint32_t size = static_cast<uint32_t>(cv.mv_size - kChunkHeaderSize);
    if (static_cast<uint64_t>(start) + size > length || (chunk == chunks && start + size != length))
      return RM_STATUS_FILE_DAMAGED;
    if (offset < start + size) {
      if (Crc32(0, c + kChunkHeaderSize, size) != GetU32(c, kChunkCrc)) return RM_STATUS_FILE_DAMAGED;
      uint32_t take = std::min(n, start + size - offset);
      std::memcpy(out, c + kChunkHeaderSize + (offset - start), take);
      out += take;
      offset += take;
      n -= take;
      if (hint) {
        hint->position = position;
        hint->chunk = chunk;
        hint->chunkStart = start;
      }
    }
    start += size;
  }
  return RM_STATUS_OK;
}

// The first recordLength bytes of a record (where its keys lie): in place
// when the record keeps them inline, else copied.
uint16_t DataFile::KeyBytesOf(uint32_t position, const uint8_t** bytes) {
  RecordValue r;
  uint16_t st = GetRecordValue(position, &r);
  if (st != RM_STATUS_OK) return st;
  if (r.length < layout_.recordLength) return RM_STATUS_FILE_DAMAGED;
  if (r.inlineLength >= layout_.recordLength) {
    *bytes = r.inlineBytes;
    return RM_STATUS_OK;
  }
  keyBytes_.resize(layout_.recordLength);
  st = ReadBytes(position, 0, keyBytes_.data(), layout_.recordLength, nullptr);
  *bytes = keyBytes_.data();
  return st;
}

uint16_t DataFile::NormalizedKeyOf(uint32_t position, size_t k, std::vector<uint8_t>* out,
                                   bool* null) {
  const uint8_t* head = nullptr;
  uint16_t st = KeyBytesOf(position, &head);
  if (st != RM_STATUS_OK) return st;
  out->resize(layout_.keys[k].length);
  NormalizeKey(layout_, layout_.keys[k], head, out->data());
  *null = KeyIsNull(layout_, layout_.keys[k], head);
  return RM_STATUS_OK;
}

uint16_t DataFile::RawKeyOf(uint32_t position, size_t k, uint8_t* out, size_t room) {
  const uint8_t* head = nullptr;
  uint16_t st = KeyBytesOf(position, &head);
  if (st == RM_STATUS_OK) RawKey(layout_, layout_.keys[k], head, out, room);
  return st;
}

// The position of a key entry, checked: its length, a live position, and
// the record's own key value in it.
uint16_t DataFile::EntryPosition(size_t k, const MDB_val& key, uint32_t* position) {
  uint32_t head = longKey_[k] ? kMaxInlineKey : layout_.keys[k].length;
  if (key.mv_size != head + 4 || !InMap(key)) return RM_STATUS_FILE_DAMAGED;
  const uint8_t* p = static_cast<const uint8_t*>(key.mv_data);
  uint32_t pos = GetPositionKey(p + head);
  if (pos == 0 || pos > records_) return RM_STATUS_FILE_DAMAGED;
  std::vector<uint8_t>& norm = entryNorm_;
  bool null = false;
  uint16_t st = NormalizedKeyOf(pos, k, &norm, &null);
  if (st != RM_STATUS_OK) return st;
  if (null || std::memcmp(norm.data(), p, head) != 0) return RM_STATUS_FILE_DAMAGED;
  *position = pos;
  return RM_STATUS_OK;
}

// Long keys: entries that share their kept bytes (a run) are ordered by
// the records' whole key values. The least of the run that starts at or
// after `head` (and, when `afterKey` is given, that orders after it), else
// the least of the next run.
uint16_t DataFile::LongKeyNext(size_t k, const uint8_t* head, const std::vector<uint8_t>* afterKey,
                               uint32_t afterPosition, uint32_t* next) {
  *next = 0;
  MDB_cursor* c = CursorOn(keyDbs_[k]);
  if (!c) return Fail(cursorRc_);
  std::vector<uint8_t> probe(head, head + kMaxInlineKey);
  probe.resize(kMaxInlineKey + 4, 0);
  MDB_val key = Val(probe.data(), probe.size()), v;
  int rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
  uint32_t length = layout_.keys[k].length;
  for (int run = 0; run < 2 && rc == 0; ++run) {
    if (key.mv_size != kMaxInlineKey + 4 || !InMap(key)) return RM_STATUS_FILE_DAMAGED;
    std::vector<uint8_t> runHead(static_cast<const uint8_t*>(key.mv_data),
                                 static_cast<const uint8_t*>(key.mv_data) + kMaxInlineKey);
    std::vector<uint8_t> best, norm;
    uint32_t bestPos = 0;
    while (rc == 0 && key.mv_size == kMaxInlineKey + 4 &&
           std::memcmp(key.mv_data, runHead.data(), kMaxInlineKey) == 0) {
      uint32_t pos = 0;
      uint16_t st = EntryPosition(k, key, &pos);
      if (st != RM_STATUS_OK) return st;
      norm = entryNorm_;
      bool after = true;
      if (afterKey && run == 0) {
        int cmp = std::memcmp(norm.data(), afterKey->data(), length);
        after = cmp > 0 || (cmp == 0 && pos > afterPosition);
      }
      if (after) {
        int cmp = bestPos ? std::memcmp(norm.data(), best.data(), length) : -1;
        if (cmp < 0 || (cmp == 0 && pos < bestPos)) {
          best = norm;
          bestPos = pos;
        }
      }
      rc = mdb_cursor_get(c, &key, &v, MDB_NEXT);
    }
    if (bestPos) {
      *next = bestPos;
      return RM_STATUS_OK;
    }
  }
  return rc == 0 || rc == MDB_NOTFOUND ? RM_STATUS_OK : Fail(rc);
}

uint16_t DataFile::KeyFirst(CursorSlot* slot, size_t k, uint32_t* next) {
  *next = 0;
  uint16_t st;
  if (!ReadTxn(&st)) return st;
  if (longKey_[k]) {
    std::vector<uint8_t> none(kMaxInlineKey, 0);
    return LongKeyNext(k, none.data(), nullptr, 0, next);
  }
  MDB_cursor* c = SlotCursor(slot, keyDbs_[k]);
  if (!c) return Fail(cursorRc_);
  MDB_val key, v;
  int rc = mdb_cursor_get(c, &key, &v, MDB_FIRST);
  if (rc == MDB_NOTFOUND) return RM_STATUS_OK;
  if (rc != 0) return Fail(rc);
  return EntryPosition(k, key, next);
}

uint16_t DataFile::KeyAfter(CursorSlot* slot, size_t k, uint32_t position, bool cursorAtPosition,
                            uint32_t* next) {
  *next = 0;
  uint16_t st;
  if (!ReadTxn(&st)) return st;
  std::vector<uint8_t> norm;
  MDB_cursor* c = longKey_[k] ? nullptr : SlotCursor(slot, keyDbs_[k]);
  MDB_val key, v;
  int rc;
  if (c && cursorAtPosition) {
    rc = mdb_cursor_get(c, &key, &v, MDB_NEXT);
  } else {
    bool null = false;
    st = NormalizedKeyOf(position, k, &norm, &null);
    if (st != RM_STATUS_OK) return st;
    if (longKey_[k]) return LongKeyNext(k, norm.data(), &norm, position, next);
    if (!c) return Fail(cursorRc_);
    std::vector<uint8_t> probe = norm;
    probe.resize(norm.size() + 4);
    PutPositionKey(&probe[norm.size()], position);
    key = Val(probe.data(), probe.size());
    rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
    if (rc == 0 && key.mv_size == probe.size() && InMap(key) &&
        std::memcmp(key.mv_data, probe.data(), probe.size()) == 0)
      rc = mdb_cursor_get(c, &key, &v, MDB_NEXT);
  }
  if (rc == MDB_NOTFOUND) return RM_STATUS_OK;
  if (rc != 0) return Fail(rc);
  return EntryPosition(k, key, next);
}

void DataFile::Stat(uint8_t* out, size_t room) const {
  std::vector<uint8_t> s = layout_.stored;
  PutU32(s.data(), KDX_FS_RECORD_COUNT, records_);
  for (size_t k = 0; k < layout_.keys.size(); ++k) {
    const Key& key = layout_.keys[k];
    for (size_t i = 0; i < key.segmentCount; ++i)
      PutU32(s.data(), kFileSpecSize + kSegmentSize * (key.firstSegment + i) + KDX_SS_UNIQUE_COUNT,
             distinct_[k]);
  }
  std::memcpy(out, s.data(), room < s.size() ? room : s.size());
}

// ---- Create -----------------------------------------------------------------

namespace {

// Fills a fresh, locked file with an empty LMDB environment: the meta
// records and every database.
uint16_t WriteEmptyStore(const char* temp, kdx::FileHandle file, const Layout& layout,
                         const OwnerSeal& seal) {
  std::vector<uint8_t> header = EncodeHeader(layout.stored, seal);
  std::vector<uint32_t> distinct(layout.keys.size(), 0);
  std::vector<uint8_t> counts = EncodeCounts(0, distinct);
  uint64_t mapSize = kCreateMapSize;
  for (int round = 0; round < 8; ++round, mapSize *= 2) {
    // Never past the file size limit.
    if (mapSize > FileSizeLimit()) return RM_STATUS_RECORD_LIMIT;
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) != 0) return RM_STATUS_OUT_OF_MEMORY;
    int rc = mdb_env_set_maxdbs(env, kMaxKeys + 3);
    if (rc == 0) rc = mdb_env_set_mapsize(env, static_cast<size_t>(mapSize));
    if (rc == 0)
      rc = StoreOpen(env, StorePath(temp).c_str(), MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOTLS | MDB_WRITEMAP);
    if (rc == 0 && !SameFile(file, StoreFile(env))) rc = EIO;
    // LMDB wrote its meta pages to an empty file and extended it, sparse:
    // every block is allocated before anything is written into its map.
    int reserved = rc == 0 ? FileReserve(file, 0, mapSize) : 0;
    if (reserved != 0) {
      mdb_env_close(env);
      return GrowthStatus(reserved);
    }
    MDB_txn* txn = nullptr;
    if (rc == 0) rc = mdb_txn_begin(env, nullptr, 0, &txn);
    MDB_dbi meta = 0, dbi = 0;
    if (rc == 0) rc = mdb_dbi_open(txn, kMetaDb, MDB_CREATE, &meta);
    if (rc == 0) rc = mdb_dbi_open(txn, kRecordsDb, MDB_CREATE, &dbi);
    if (rc == 0) rc = mdb_dbi_open(txn, kChunksDb, MDB_CREATE, &dbi);
    for (size_t k = 0; k < layout.keys.size() && rc == 0; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "key.%u", static_cast<unsigned>(k));
      rc = mdb_dbi_open(txn, name, MDB_CREATE, &dbi);
    }
    if (rc == 0) {
      MDB_val k = Val(kHeaderName, sizeof kHeaderName - 1), v = Val(header.data(), header.size());
      rc = mdb_put(txn, meta, &k, &v, 0);
    }
    if (rc == 0) {
      MDB_val k = Val(kCountsName, sizeof kCountsName - 1), v = Val(counts.data(), counts.size());
      rc = mdb_put(txn, meta, &k, &v, 0);
    }
    if (rc == 0) {
      rc = StoreCommit(txn);
    } else if (txn) {
      mdb_txn_abort(txn);
    }
    if (rc == 0) rc = StoreSync(env);
    mdb_env_close(env);
    if (rc == 0) return RM_STATUS_OK;
    if (rc != MDB_MAP_FULL) return GrowthStatus(rc);
  }
  return RM_STATUS_IO_ERROR;
}

std::string TempName(const char* path) {
  uint8_t r[8] = {};
  SecureRandom(r, sizeof r);
  static const char hex[] = "0123456789abcdef";
  std::string name = std::string(path) + ".rmnew.";
  for (uint8_t b : r) {
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  return name;
}

}  // namespace

uint16_t CreateDataFile(const char* path, const uint8_t* layout, size_t length,
                        const uint8_t* owner, size_t ownerLength, bool replace) {
  Layout parsed;
  uint16_t st = ParseLayout(layout, length, &parsed);
  if (st != RM_STATUS_OK) return st;
  if (ownerLength > kMaxOwnerName) return RM_STATUS_INVALID_OWNER;
  // The file this create would replace stays locked until the new one is in place.
  kdx::FileHandle old = kdx::FileOpen(path, kdx::FileMode::kRead);
  if (old != kdx::kNoFile) {
    uint16_t locked = FileTryLock(old, true);
    if (!replace || locked != RM_STATUS_OK) {
      kdx::FileClose(old);
      return !replace ? RM_STATUS_FILE_EXISTS : locked;
    }
  }
  auto closeOld = [&] {
    if (old != kdx::kNoFile) kdx::FileClose(old);
    old = kdx::kNoFile;
  };
  OwnerSeal seal;
  if (ownerLength > 0 && !SealOwner(owner, ownerLength, &seal)) {
    closeOld();
    return RM_STATUS_IO_ERROR;
  }
  std::string temp = TempName(path);
  kdx::FileHandle f = FileCreateExclusive(temp.c_str());
  if (f == kdx::kNoFile) {
    st = LastOpenStatus(true);
    closeOld();
    return st;
  }
  // Opens of the new name wait for the create to finish (85).
  st = FileTryLock(f, true) == RM_STATUS_OK ? WriteEmptyStore(temp.c_str(), f, parsed, seal)
                                            : RM_STATUS_IO_ERROR;
  if (st == RM_STATUS_OK && !kdx::FileSync(f)) st = RM_STATUS_IO_ERROR;
  if (st == RM_STATUS_OK) {
    // The path still names the file locked above, or (when there was none) nothing.
    if (old != kdx::kNoFile && !FileIsAt(old, path)) st = RM_STATUS_FILE_IN_USE;
    if (st == RM_STATUS_OK) {
      st = FileMove(temp.c_str(), path, &old);
      // A file made by another create in the meantime: it is being created.
      if (st == RM_STATUS_FILE_EXISTS && replace) st = RM_STATUS_FILE_IN_USE;
    }
    if (st == RM_STATUS_OK && !SyncFolderOf(path)) st = RM_STATUS_IO_ERROR;
  }
  if (st != RM_STATUS_OK) kdx::FileRemove(temp.c_str());
  kdx::FileClose(f);
  closeOld();
  return st;
}

}  // namespace rm
