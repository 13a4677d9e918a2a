// Bulk builds: a data file that opened empty for a builder that alone sees
// it (a clone or an index built under a name of its own and renamed into
// place when complete) keeps its key entries out of the key databases
// while the records go in. Each key's entries gather in a spool (memory up
// to a bound, sorted runs in temporary files beyond it) and are merged and
// appended at the last close, so that every key page is written once, full;
// a shuffled insert would rewrite most of a key's leaves at every commit.
// A unique key answers duplicates at the call from a table of its values'
// hashes, confirmed against the record a hash names. A read by key (and a
// stat, for the distinct values of keys with duplicates) builds the keys it
// needs first; a key whose spool or table would pass its bound, or whose
// memory cannot be had, is built then and goes on as any other. While any
// key waits, every commit carries the build mark ("build" in the meta
// database): a file left by a kill in the middle of a build is refused.
#include "engine/data_file.h"

#include <cstring>

#include "engine/data_file_internal.h"
#include "engine/engine_os.h"
#include "engine/rm_status.h"

namespace rm {

using data_file_internal::LoweredByEnv;
using data_file_internal::Val;

namespace {

// All keys' spools together; the unique values' tables take up to four
// times as much. Smaller where address space is short.
constexpr uint64_t kBulkMemory = sizeof(void*) < 8 ? 16u << 20 : 64u << 20;
// A key spilled this many runs is built in its database instead of making
// more (open files stay few).
constexpr size_t kMaxRuns = 64;
// A merge counts its room before every this many puts.
constexpr uint32_t kFitsEvery = 64;

}  // namespace

void DataFile::BuildInBulk() {
  if (records_ != 0 || readOnly_ || salvageOnly_ || failed_) return;
  size_t keys = layout_.keys.size();
  bulkMemory_ = static_cast<size_t>(LoweredByEnv("RMAPI32_BULK_MEMORY", kBulkMemory));
  bulkSetMemory_ = 4 * bulkMemory_;
  bulk_.assign(keys, 0);
  spools_.clear();
  spools_.resize(keys);
  uniques_.clear();
  uniques_.resize(keys);
  hashes_.assign(keys, 0);
  for (size_t k = 0; k < keys; ++k) {
    // A key longer than LMDB holds compares whole values from its records:
    // it goes in as always.
    if (longKey_[k]) continue;
    spools_[k].reset(new KeySpool());
    spools_[k]->Init(EntryKeySize(k), path_);
    bulk_[k] = 1;
  }
}

bool DataFile::BulkPending() const {
  for (uint8_t b : bulk_)
    if (b) return true;
  return false;
}

int DataFile::PutBuildMark() {
  bool want = BulkPending();
  if (want == bulkMarked_) return 0;
  MDB_val k = Val(kBuildName, sizeof kBuildName - 1), v = Val("", 0);
  if (want) return mdb_put(txn_, metaDb_, &k, &v, 0);
  return mdb_del(txn_, metaDb_, &k, nullptr);
}

int DataFile::BulkHolds(size_t k, uint16_t* st) {
  const std::vector<uint8_t>& value = norm_[k];
  hashes_[k] = UniqueValues::Hash(value.data(), value.size());
  return uniques_[k].Find(hashes_[k], [&](uint32_t position) -> int {
    // A position an undone batch left behind holds another record now, or
    // none yet.
    if (position > records_) return 0;
    bool null = false;
    uint16_t s = NormalizedKeyOf(position, k, &bulkValue_, &null);
    if (s != RM_STATUS_OK) {
      *st = s;
      return -1;
    }
    return !null && std::memcmp(bulkValue_.data(), value.data(), value.size()) == 0 ? 1 : 0;
  });
}

void DataFile::BulkAdd(size_t k, uint32_t position) {
  spools_[k]->Add(norm_[k].data(), position);
  if (!SortedDuplicates(k)) uniques_[k].Insert(hashes_[k], position);
}

void DataFile::BulkUndo() {
  if (bulkMerging_) return;
  for (size_t k = 0; k < spools_.size() && k < spoolMarks_.size(); ++k)
    if (spools_[k] && Bulk(k)) spools_[k]->Truncate(spoolMarks_[k]);
}

uint64_t DataFile::BulkReservePages() const {
  // A leaf node takes 8 bytes of header and 2 of offset beside its key and
  // position; a value's first position under duplicates, a sub-page of 16
  // more. Appended leaves are full; branches and the commits' free lists
  // take the rest of the margin.
  uint64_t pages = 0;
  for (size_t k = 0; k < bulk_.size(); ++k) {
    if (!Bulk(k)) continue;
    uint64_t bytes = spools_[k]->entries() * (spools_[k]->entrySize() + 28);
    pages += bytes / (kPageSize - 128) + 16;
  }
  return pages;
}

uint16_t DataFile::BulkRoom() {
  size_t held = 0, tables = 0;
  for (size_t k = 0; k < bulk_.size(); ++k) {
    if (!Bulk(k)) continue;
    held += spools_[k]->memoryBytes();
    tables += uniques_[k].bytes();
  }
  if (held >= bulkMemory_) {
    // Runs hold committed entries only: the batch commits first.
    if (txn_ && txnWrite_) {
      uint16_t st = CommitWrite();
      if (st != RM_STATUS_OK) return st;
    }
    // A run the process may not write whole (its file size limit would
    // stop it with a signal) is not made: the key is built instead.
    uint64_t fileLimit = FileSizeLimit();
    for (size_t k = 0; k < bulk_.size(); ++k) {
      if (!Bulk(k)) continue;
      bool spill = spools_[k]->runs() < kMaxRuns && spools_[k]->memoryBytes() < fileLimit;
      uint16_t st = spill ? spools_[k]->Spill() : RM_STATUS_RECORD_LIMIT;
      if (st != RM_STATUS_OK && (st = LeaveBulk(k)) != RM_STATUS_OK) return st;
    }
  }
  for (size_t k = 0; k < bulk_.size(); ++k) {
    if (!Bulk(k)) continue;
    bool room = spools_[k]->Reserve();
    if (room && !SortedDuplicates(k)) {
      size_t mine = uniques_[k].bytes();
      size_t others = tables - mine;
      room = bulkSetMemory_ > others && uniques_[k].Reserve(bulkSetMemory_ - others);
      tables = others + uniques_[k].bytes();
    }
    if (!room) {
      uint16_t st = LeaveBulk(k);
      if (st != RM_STATUS_OK) return st;
    }
  }
  return RM_STATUS_OK;
}

// The merge: the spool's entries in order, appended (the database was
// empty when the build began), in write transactions that commit as a
// batch does by the pages it dirtied and before a put that might not fit.
uint16_t DataFile::LeaveBulk(size_t k) {
  KeySpool& spool = *spools_[k];
  if (!bulkMarked_ && !(txn_ && txnWrite_)) {
    // Nothing was inserted: nothing to build, nothing to write.
    bulk_[k] = 0;
    spool.Drop();
    uniques_[k].Clear();
    return RM_STATUS_OK;
  }
  if (txn_ && txnWrite_) {
    uint16_t st = CommitWrite();
    if (st != RM_STATUS_OK) return st;
  }
  uint16_t st = spool.StartMerge();
  if (st != RM_STATUS_OK) return st;
  bulkMerging_ = true;
  bool dups = SortedDuplicates(k);
  size_t n = EntryKeySize(k);
  uint32_t distinct = 0;
  bool put = false;  // the transaction holds entries
  const uint8_t* e = nullptr;
  std::vector<uint8_t> last;
  uint32_t sinceFits = 0;  // puts since the room was counted
  bool have = spool.Next(&e, &st);
  while (have && st == RM_STATUS_OK) {
    st = BeginWrite();
    if (st != RM_STATUS_OK) break;
    // The room of the next kFitsEvery puts, counted at once: appends copy
    // the tree's last path once and fill their leaves.
    uint64_t need = sinceFits == 0
                        ? PutPages(keyDbs_[k]) + kFitsEvery * (n + 32) / (kPageSize / 2) + 1
                        : 0;
    if (need && !Fits(need, 0)) {
      if (put) {
        st = CommitWrite();
        put = false;
        continue;
      }
      uint64_t atLeast = (TxnEnd() + need + CommitPages(need) + 1) * kPageSize;
      AbortWrite();
      if (!GrowMap(writeLimit_, atLeast)) st = FullStatus();
      continue;
    }
    MDB_cursor* c = CursorOn(keyDbs_[k]);
    if (!c) {
      st = Fail(cursorRc_);
      break;
    }
    bool same = !last.empty() && std::memcmp(last.data(), e, n) == 0;
    if (!same) ++distinct;
    MDB_val mk = Val(e, n), md = Val(e + n, 4);
    int rc = mdb_cursor_put(c, &mk, &md, same ? MDB_APPENDDUP : MDB_APPEND);
    if (rc != 0) {
      st = Fail(rc);
      break;
    }
    last.assign(e, e + n);
    put = true;
    sinceFits = (sinceFits + 1) % kFitsEvery;
    if (pageChecks_.written() >= kBatchPages) {
      st = CommitWrite();
      put = false;
      sinceFits = 0;
      if (st != RM_STATUS_OK) break;
    }
    have = spool.Next(&e, &st);
  }
  if (st == RM_STATUS_OK) {
    // The key is whole: the commit that says so drops the build mark when
    // no other key waits.
    bulk_[k] = 0;
    if (dups) distinct_[k] = distinct;
    if (!txn_ || !txnWrite_) st = BeginWrite();
    if (st == RM_STATUS_OK) st = CommitWrite();
    if (st != RM_STATUS_OK) bulk_[k] = 1;
  }
  bulkMerging_ = false;
  if (st != RM_STATUS_OK) {
    // What the merge committed cannot be told from what it did not: the
    // file keeps its mark and takes no more writes.
    if (txn_ && txnWrite_) AbortWrite();
    failed_ = true;
    return st;
  }
  spool.Drop();
  uniques_[k].Clear();
  return RM_STATUS_OK;
}

uint16_t DataFile::FinishBulk() {
  for (size_t k = 0; k < bulk_.size(); ++k) {
    if (!Bulk(k)) continue;
    uint16_t st = LeaveBulk(k);
    if (st != RM_STATUS_OK) return st;
  }
  return RM_STATUS_OK;
}

uint16_t DataFile::KeysForStat() { return KeysReady(); }

}  // namespace rm
