// The data file's life: open (the lock, the checks of the file and its meta
// records, the LMDB environment and its databases), the read transaction
// and cursors, the check of the free-page list before the first write,
// stat, and the closing commit, sync, trim and release.
#include "engine/data_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/data_file_internal.h"
#include "engine/engine_os.h"
#include "engine/store_calls.h"
#include "engine/rm_status.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace rm {

using data_file_internal::kRetryOpen;
using data_file_internal::LoweredByEnv;
using data_file_internal::MapLimit;
using data_file_internal::RoundUp;
using data_file_internal::Val;
using kdx::PutU32;

namespace {

constexpr int kOpenTries = 8;
constexpr int kStateTries = 64;  // opens that met a commit, before 85

// LMDB reports the system's errors as it got them: errno, or on Windows
// the system error code; engine_os tells which of them is memory.
bool OutOfMemory(int rc) { return GrowthStatus(rc) == RM_STATUS_OUT_OF_MEMORY; }

}  // namespace

DataFile::~DataFile() {
  CloseEnv();
  if (file_ != kdx::kNoFile) kdx::FileClose(file_);
}

uint16_t DataFile::Load(const char* path) {
  path_ = path;
  mapLimit_ = MapLimit();
  fileSizeLimit_ = FileSizeLimit() / kPageSize * kPageSize;
  batchOps_ = static_cast<uint32_t>(LoweredByEnv("RMAPI32_BATCH_OPS", kBatchOps));
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    readOnly_ = false;
    file_ = kdx::FileOpen(path, kdx::FileMode::kReadWrite);
    if (file_ == kdx::kNoFile) {
      file_ = kdx::FileOpen(path, kdx::FileMode::kRead);
      readOnly_ = true;
    }
    if (file_ == kdx::kNoFile) return LastOpenStatus(false);
    // Readers share the file with each other and with one writer; the
    // first write takes the writer's gate (BeginWrite).
    if (uint16_t locked = FileTryLock(file_, FileLock::kReader)) return locked;
    // A create may have renamed a new file over the one opened.
    uint16_t st = FileIsAt(file_, path) ? OpenState() : kRetryOpen;
    if (st != kRetryOpen) return st;
    kdx::FileClose(file_);
    file_ = kdx::kNoFile;
  }
  return RM_STATUS_FILE_IN_USE;
}

// The newest state, read beside any writer: its id is published before
// any of its pages is read, and once the environment holds its meta page
// (ChooseMeta), the file must still have it as its newest. A commit that
// came in between may have reused pages read before the publication took
// hold, or rewritten the older meta page as it was read: the open starts
// again, a few times, then gets 85.
uint16_t DataFile::OpenState() {
  for (int round = 0; round < kStateTries; ++round) {
    // The newest id, then the length (a writer grows the file before its
    // commit names the new pages), then the meta pages, which must still
    // have that id as their newest.
    int64_t size = 0;
    uint64_t ids[2];
    bool idsRead = StoreTxnIds(file_, ids);
    if (!kdx::FileSize(file_, &size)) return RM_STATUS_IO_ERROR;
    uint16_t st = CheckStoreFile(file_, size, &metas_);
    // (A file too short for its meta pages is damaged, 14.)
    if (!idsRead) return st != RM_STATUS_OK ? st : RM_STATUS_IO_ERROR;
    uint64_t newest = std::max(ids[0], ids[1]);
    if (st == RM_STATUS_OK && metas_.page[metas_.newer].txnId != newest) continue;
    if (uint16_t published = FileRegisterReader(file_, newest)) return published;
    published_ = true;
    publishedId_ = newest;
    if (st == RM_STATUS_OK) st = OpenEnv(false);
    // The reads of the state come before the look at the ids.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!StoreTxnIds(file_, ids)) {
      CloseEnv();
      return RM_STATUS_IO_ERROR;
    }
    if (std::max(ids[0], ids[1]) == newest) return st;
    CloseEnv();
    Unpublish();
    layout_ = Layout();  // the next round reads the meta records again
  }
  return RM_STATUS_FILE_IN_USE;
}

void DataFile::Unpublish() {
  if (published_) FileUnregisterReader(file_, publishedId_);
  published_ = false;
}

// LMDB's page allocator asks, at most once per page it takes once the free
// list reaches the id answered before. The published ids are searched once
// per write transaction: a reader that publishes after the search reads the
// newest commit at least, txnId - 1, whose pages no answer below it lets
// this transaction reuse.
uint64_t DataFile::OldestRead(MDB_env*, uint64_t txnId, void* ctx) {
  DataFile* f = static_cast<DataFile*>(ctx);
  if (f->oldestFor_ != txnId) {
    f->oldestFor_ = txnId;
    f->oldest_ = FileOldestReader(f->file_, txnId - 1);
  }
  return f->oldest_;
}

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
  if (rc == 0 && writable) rc = mdb_env_set_oldest_func(env_, &DataFile::OldestRead, this);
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
  bool moved = false;
  if (!writable) {
    uint16_t st = ChooseMeta();
    if (st != RM_STATUS_OK) {
      CloseEnv();
      return st;
    }
  } else if (info.me_last_txnid != static_cast<size_t>(txnId_)) {
    // Another writer committed since the state this open read: pages
    // checked then may hold other bytes now, and the free list changed.
    moved = true;
    pageChecks_.Reset();
    pageChecks_.Cover(info.me_mapsize / kPageSize);
    freeListChecked_ = false;
  }
  return OpenDatabases(moved);
}

// The transaction id that the counts record in meta page `page`'s tree
// carries; RM_STATUS_FILE_DAMAGED when the tree has no whole one.
uint16_t DataFile::TreeTxnId(int page, uint64_t* id) {
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  MDB_val k = Val(kCountsName, sizeof kCountsName - 1), v;
  int rc = mdb_env_use_meta(env_, page);
  if (rc == 0) rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  if (rc == 0) rc = mdb_dbi_open(txn, kMetaDb, 0, &dbi);
  if (rc == 0) rc = mdb_get(txn, dbi, &k, &v);
  uint16_t st = Fail(rc == MDB_NOTFOUND ? MDB_CORRUPTED : rc);
  if (st == RM_STATUS_OK) {
    if (!map_) LocateMap(v.mv_data);
    st = InMap(v) ? CountsTxnId(static_cast<const uint8_t*>(v.mv_data), v.mv_size, id)
                  : RM_STATUS_FILE_DAMAGED;
  }
  if (txn) mdb_txn_abort(txn);
  return st;
}

// Each meta page must name a tree whose counts record carries its own
// transaction id: a flipped bit in an id would otherwise make LMDB read the
// older tree as the newer. The newer page that holds is read; the other may
// fail only if it is the older (its tree's id, or when its tree cannot be
// read its own id, is lower), else the newest state is damaged and the
// file gets 14. A file read from the page LMDB would not take (or whose
// next commit would overwrite the page it is read from) takes no writes:
// they would reuse pages of the newer tree. While a writer holds the file
// the older page is the one its next commit writes, so it may be read half
// written: only the newer page is judged then (a commit that ended while
// the pages were read sends the open round again, OpenState). The
// environment then holds a copy of the chosen page, so every later read
// transaction reads that state.
uint16_t DataFile::ChooseMeta() {
  bool read[2] = {false, false}, whole[2] = {false, false};
  uint64_t ids[2] = {0, 0};
  uint16_t failed[2] = {RM_STATUS_OK, RM_STATUS_OK};
  bool beside = FileWriterBeside(file_);
  for (int i = 0; i < 2; ++i) {
    if (!metas_.page[i].usable || (beside && i != metas_.newer)) continue;
    uint16_t st = TreeTxnId(i, &ids[i]);
    if (st == RM_STATUS_FILE_DAMAGED) continue;
    if (st != RM_STATUS_OK) {
      failed[i] = st;
      continue;
    }
    read[i] = true;
    whole[i] = ids[i] == metas_.page[i].txnId;
  }
  int newer = metas_.newer, other = 1 - newer;
  beside = beside || FileWriterBeside(file_);
  if (failed[newer] != RM_STATUS_OK) return failed[newer];
  if (beside) {
    whole[other] = false;
  } else if (failed[other] != RM_STATUS_OK) {
    return failed[other];
  }
  int best = -1;
  for (int i = 0; i < 2; ++i)
    if (whole[i] && (best < 0 || metas_.page[i].txnId > metas_.page[best].txnId)) best = i;
  if (best < 0) return RM_STATUS_FILE_DAMAGED;
  other = 1 - best;
  uint64_t id = metas_.page[best].txnId;
  if (!beside && !whole[other] &&
      (read[other] ? ids[other] >= id : metas_.page[other].txnId >= id))
    return RM_STATUS_FILE_DAMAGED;
  if (mdb_env_use_meta(env_, best) != 0 || mdb_env_hold_meta(env_) != 0) return RM_STATUS_IO_ERROR;
  txnId_ = id;
  salvageOnly_ = best != metas_.newer || static_cast<int>(id & 1) != best;
  // The pages met so far were checked against either tree's last page.
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  pageChecks_.Reset();
  pageChecks_.Cover(info.me_mapsize / kPageSize);
  return RM_STATUS_OK;
}

uint16_t DataFile::OpenDatabases(bool moved) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return Fail(rc);
  uint16_t st = RM_STATUS_OK;
  // Each database has exactly the flags of its layout (file_format.h): no
  // integer or reversed keys, duplicates only in the key databases that
  // keep positions as sorted duplicates.
  auto open = [&](const char* name, MDB_dbi* dbi, unsigned want) {
    if (st != RM_STATUS_OK) return;
    unsigned flags = 0;
    int r = mdb_dbi_open(txn, name, 0, dbi);
    if (r == 0) r = mdb_dbi_flags(txn, *dbi, &flags);
    if (r == 0 && flags != want) r = MDB_INCOMPATIBLE;
    if (r != 0) st = Fail(r == MDB_NOTFOUND ? MDB_INVALID : r);
  };
  open(kMetaDb, &metaDb_, 0);
  open(kRecordsDb, &recordsDb_, 0);
  open(kChunksDb, &chunksDb_, 0);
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
    // A bulk build that never finished: its keys are not in the file.
    k = Val(kBuildName, sizeof kBuildName - 1);
    if (st == RM_STATUS_OK && mdb_get(txn, metaDb_, &k, &v) != MDB_NOTFOUND)
      st = RM_STATUS_FILE_DAMAGED;
    if (st != RM_STATUS_OK) layout_.keys.clear();
  } else if (st == RM_STATUS_OK && moved) {
    // The counts of the newest state, whose tree must carry its id.
    MDB_envinfo info;
    mdb_env_info(env_, &info);
    k = Val(kCountsName, sizeof kCountsName - 1);
    uint64_t id = 0;
    if (mdb_get(txn, metaDb_, &k, &v) != 0 || !InMap(v) ||
        CountsTxnId(static_cast<const uint8_t*>(v.mv_data), v.mv_size, &id) != RM_STATUS_OK ||
        static_cast<size_t>(id) != info.me_last_txnid ||
        DecodeCounts(static_cast<const uint8_t*>(v.mv_data), v.mv_size, layout_.keys.size(),
                     &records_, &distinct_) != RM_STATUS_OK)
      st = RM_STATUS_FILE_DAMAGED;
    else
      txnId_ = id;
  }
  keyDbs_.assign(layout_.keys.size(), 0);
  tails_.assign(layout_.keys.size(), KeyTail());
  longKey_.assign(layout_.keys.size(), false);
  for (size_t k = 0; k < layout_.keys.size() && st == RM_STATUS_OK; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "key.%u", static_cast<unsigned>(k));
    const Key& key = layout_.keys[k];
    open(name, &keyDbs_[k], KeyDbFlags(key.duplicates, key.length));
    longKey_[k] = key.length > kLongKeyPrefix;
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

void DataFile::CloseEnv() {
  Unpublish();
  if (!env_) return;
  CloseCursors();
  if (txn_) mdb_txn_abort(txn_);
  txn_ = nullptr;
  mdb_env_close(env_);
  env_ = nullptr;
  map_ = nullptr;
  mapSize_ = 0;
}

uint16_t DataFile::Shut() {
  uint16_t st = RM_STATUS_OK;
  if (env_) {
    st = Flush();
    // A bulk build's keys go into their databases before the sync.
    if (st == RM_STATUS_OK && BulkPending()) st = FinishBulk();
    bool synced = false;
    if (envWritable_ && !failed_) {
      synced = StoreSync(env_) == 0;
      if (!synced && st == RM_STATUS_OK) st = RM_STATUS_IO_ERROR;
    }
    uint64_t used = synced && st == RM_STATUS_OK ? UsedPages() * kPageSize : 0;
    CloseEnv();
    if (used) TrimFile(used);
  }
  if (file_ != kdx::kNoFile && !kdx::FileClose(file_) && st == RM_STATUS_OK) st = RM_STATUS_IO_ERROR;
  file_ = kdx::kNoFile;
  return st;
}

// ---- Transactions and cursors ---------------------------------------------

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

void DataFile::AddSlot(CursorSlot* slot) { slots_.push_back(slot); }

void DataFile::DropSlot(CursorSlot* slot) {
  if (slot->cursor) mdb_cursor_close(slot->cursor);
  slot->cursor = nullptr;
  slots_.erase(std::remove(slots_.begin(), slots_.end(), slot), slots_.end());
}

void DataFile::CloseCursors() {
  DropReadAhead();
  cached_ = 0;
  recordsAt_ = 0;
  for (KeyTail& t : tails_) t.known = false;
  checked_ = 0;
  for (CursorSlot* s : slots_) {
    if (s->cursor) mdb_cursor_close(s->cursor);
    s->cursor = nullptr;
  }
  for (MDB_cursor*& c : cursors_) {
    if (c) mdb_cursor_close(c);
    c = nullptr;
  }
}

// ---- Checks -----------------------------------------------------------------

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

void DataFile::LocateMap(const void* inside) {
  map_ = static_cast<const uint8_t*>(MapBase(inside));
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

// ---- Stat -------------------------------------------------------------------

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

}  // namespace rm
