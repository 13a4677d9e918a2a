// Batches: inserts and appends gather in one write transaction that commits
// by count, bytes, pages or age and at every handle's close, and before an
// operation that might not fit the map's room (Fits): batches are never
// undone for room. The batch's operations are kept so that when LMDB
// refuses one part way (damage met in a page, no memory), the batch is done
// again without it (Replay) and committed: nothing reported is lost.
#include "engine/data_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/data_file_internal.h"
#include "engine/engine_os.h"
#include "engine/store_calls.h"
#include "engine/rm_status.h"
#include "frame/bytes.h"

namespace rm {

using data_file_internal::kRetryOpen;
using data_file_internal::OpsCap;
using data_file_internal::RoundUp;
using data_file_internal::Val;
using kdx::GetU32;
using kdx::PutU32;

namespace {

constexpr uint32_t kMaxRecords = RM_MAX_RECORDS;

bool Full(int rc) { return rc == MDB_MAP_FULL || rc == MDB_TXN_FULL; }

}  // namespace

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
  bool retried = false;
  // A bulk build's spools and unique values have room for the insert.
  if (type == kOpInsert && BulkPending()) {
    uint16_t st = BulkRoom();
    if (st != RM_STATUS_OK) return st;
  }
  for (int round = 0; round < 8; ++round) {
    uint16_t st = BeginWrite();
    if (st != RM_STATUS_OK) return st;
    // An append's room needs the record's length only: its header, not a
    // check of every chunk, which would make growing a record quadratic.
    uint32_t had = 0;
    RecordValue grown;
    if (type == kOpAppend)
      had = GetRecordValue(position, &grown) == RM_STATUS_OK ? grown.length : kMaxRecordLength;
    uint64_t runs = 0;
    uint64_t need = OperationPages(type, n, had, &runs);
    // A bulk build's keys are yet to be written: their room stays free.
    if (BulkPending()) need += BulkReservePages();
    // So are the batch's gathered entries, at a bound. Short of room, the
    // batch commits and the next one has a larger map; where the map can
    // grow no more, they go in now and the room is counted from what they
    // took.
    uint64_t gathered = GatheredPages();
    bool atCap = mapSize_ >= OpsCap(writeLimit_);
    if (gathered && atCap && !Fits(need + gathered, runs)) {
      if (PutAllGathered() != 0) {
        st = RedoUngathered();
        if (st != RM_STATUS_OK) return st;
      }
      continue;
    }
    if (!atCap) need += gathered;
    if (!Fits(need, runs)) {
      // The batch so far commits, and the operation opens the next one.
      if (opCount_ > 0) {
        st = CommitWrite();
        if (st != RM_STATUS_OK) return st;
        roomShort_ = true;
        continue;
      }
      // Alone in its batch: the map grows to hold it (into the reserve
      // when it must), or the operation is refused and nothing is lost.
      uint64_t atLeast = (TxnEnd() + need + CommitPages(need) + 1) * kPageSize;
      AbortWrite();
      if (!GrowMap(writeLimit_, atLeast)) return FullStatus();
      continue;
    }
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
      if (type == kOpAppend) ++batchAppends_;
      if (opCount_ >= batchOps_ || ops_.size() >= kBatchBytes ||
          pageChecks_.written() >= kBatchPages ||
          std::chrono::steady_clock::now() - batchTime_ >= std::chrono::seconds(kBatchSeconds))
        return CommitWrite();
      return RM_STATUS_OK;
    }
    // LMDB refused part way (damage met in a page, no memory, or room the
    // bounds missed): the transaction is void. The operations before it
    // are done again and committed, so nothing reported is lost.
    AbortWrite();
    if (opCount_ > 0) {
      st = Replay();
      if (st == RM_STATUS_OK) st = CommitWrite();
      if (st != RM_STATUS_OK) return st;
    }
    if (!Full(rc) || retried) return rc == MDB_MAP_FULL ? FullStatus() : Fail(rc);
    // Once more, in a batch of its own and a larger map.
    retried = true;
    roomShort_ = true;
    if (rc == MDB_MAP_FULL && !GrowMap(writeLimit_, mapSize_ * 2)) return FullStatus();
  }
  return RM_STATUS_IO_ERROR;
}

uint16_t DataFile::Apply(uint8_t type, uint32_t position, const uint8_t* data, uint32_t n,
                         uint32_t* inserted, int* rc) {
  DropReadAhead();
  cached_ = 0;
  recordsAt_ = 0;
  if (type == kOpInsert) return PutRecord(data, n, inserted, rc);
  return GrowRecord(position, data, n, rc);
}

uint16_t DataFile::BeginWrite() {
  // Read from its older meta page (ChooseMeta): a write would reuse pages
  // of the newer tree.
  if (salvageOnly_) return RM_STATUS_FILE_DAMAGED;
  if (readOnly_) return RM_STATUS_READ_ONLY;
  if (failed_ || !env_) return RM_STATUS_IO_ERROR;
  if (txn_ && txnWrite_) return RM_STATUS_OK;
  CloseCursors();
  if (txn_) mdb_txn_abort(txn_);
  txn_ = nullptr;
  if (!envWritable_) {
    // The first write: the handle becomes the file's writer (85 while
    // another process writes it; it stays a reader then), on the file the
    // path names still (a create may have renamed another over it since
    // the open). Its state is then the newest, which another writer may
    // have moved on since the open (OpenEnv).
    if (!writerLock_) {
      uint16_t st = FileTakeWriterGate(file_);
      if (st != RM_STATUS_OK) return st;
      writerLock_ = true;
    }
    if (!FileIsAt(file_, path_.c_str())) return RM_STATUS_FILE_IN_USE;
    // LMDB opens the file for writing, once every block of it is allocated
    // (a file from elsewhere may have holes).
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
  // Room ahead for two batches like the last one (SizeMapAhead).
  uint64_t used = UsedPages() * kPageSize;
  if (usedBefore_ && used > usedBefore_) batchGrowth_ = used - usedBefore_;
  usedBefore_ = used;
  SetWriteLimit();
  // The map holds a bulk build's entries, and the gathered entries of a
  // batch like the largest before at their bound (at least every page the
  // keys that gather hold: each may be copied once).
  SizeMapAhead(used + (BulkPending() && !bulkMerging_ ? BulkReservePages() * kPageSize : 0) +
               GatheringAhead() * kPageSize);
  if (failed_) return RM_STATUS_IO_ERROR;
  // Near the limit batches take the free pages too, and commit without a
  // sync (EnterNearLimit).
  freeForBatch_ = 0;
  if (mapSize_ >= OpsCap(writeLimit_)) {
    EnterNearLimit();
    freeForBatch_ = FreePages();
  }
  uint16_t st = BeginTxn();
  if (st != RM_STATUS_OK) return st;
  ChooseGathering();
  batchStart_.records = records_;
  batchStart_.distinct = distinct_;
  spoolMarks_.assign(spools_.size(), 0);
  for (size_t k = 0; k < spools_.size(); ++k)
    if (spools_[k]) spoolMarks_[k] = spools_[k]->mark();
  ops_.clear();
  opCount_ = 0;
  batchAppends_ = 0;
  batchTime_ = std::chrono::steady_clock::now();
  return RM_STATUS_OK;
}

// A write transaction, its room counted from the pages the file uses.
uint16_t DataFile::BeginTxn() {
  txnStartPages_ = UsedPages();
  pageChecks_.StartWrites(txnStartPages_);
  int rc = mdb_txn_begin(env_, nullptr, 0, &txn_);
  if (rc != 0) {
    txn_ = nullptr;
    return Fail(rc);
  }
  txnWrite_ = true;
  return RM_STATUS_OK;
}

void DataFile::AbortWrite() {
  CloseCursors();
  if (txn_) mdb_txn_abort(txn_);
  txn_ = nullptr;
  txnWrite_ = false;
  records_ = batchStart_.records;
  distinct_ = batchStart_.distinct;
  BulkUndo();
  DropGathered();
}

// Does the open batch's operations again in a new write transaction.
uint16_t DataFile::Replay() {
  if (failed_ || !env_) return RM_STATUS_IO_ERROR;
  if (uint16_t st = BeginTxn()) {
    failed_ = true;
    return st;
  }
  size_t at = 0;
  int rc = 0;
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
    // The gathered entries go in first: they count in the distinct values.
    gatheredAhead_ = std::max(gatheredAhead_, GatheredPages());
    int rc = PutAllGathered();
    bool gatheredFailed = rc != 0;
    CloseCursors();
    // The counts carry the id LMDB gives this commit's meta page.
    std::vector<uint8_t> counts = EncodeCounts(records_, distinct_, txnId_ + 1);
    MDB_val k = Val(kCountsName, sizeof kCountsName - 1), v = Val(counts.data(), counts.size());
    if (rc == 0) rc = mdb_put(txn_, metaDb_, &k, &v, 0);
    if (rc == 0) rc = PutBuildMark();
    if (rc == 0) {
      rc = StoreCommit(txn_);
    } else {
      mdb_txn_abort(txn_);
    }
    txn_ = nullptr;
    txnWrite_ = false;
    if (rc == 0) {
      ++txnId_;
      bulkMarked_ = BulkPending();
      ops_.clear();
      opCount_ = 0;
      batchAppends_ = 0;
      return RM_STATUS_OK;
    }
    records_ = batchStart_.records;
    distinct_ = batchStart_.distinct;
    BulkUndo();
    DropGathered();
    // The commit's room is counted before each operation (Fits); should it
    // still not fit, the batch is done again in a larger map (a merge's
    // entries are not kept: it fails).
    if (rc == MDB_MAP_FULL && !bulkMerging_ && GrowMap(writeLimit_)) {
      uint16_t st = Replay();
      if (st != RM_STATUS_OK) return st;
      continue;
    }
    if (gatheredFailed && rc != MDB_MAP_FULL) {
      // A gathered put met damage or wanted memory: the batch again with
      // every entry put at its insert (a replay that fails fails the file).
      gatherOff_ = true;
      uint16_t st = Replay();
      if (st != RM_STATUS_OK) return st;
      continue;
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

}  // namespace rm
