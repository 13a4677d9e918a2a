// Sorted batches: the entries an open batch makes in a key of sorted
// duplicates (not long, not built in bulk) gather in memory and are put in
// key order with one cursor just before the batch commits, appended where
// they follow the database's last key. Such a key never answers a
// duplicate, so nothing needs its entry at the insert; a read by it puts
// the gathered entries first, so every read sees the open batch. Random
// puts into a large tree descend to a new place each; puts in key order
// find their leaf under the cursor or beside it.
#include "engine/data_file.h"

#include <algorithm>
#include <cerrno>

#include "engine/data_file_internal.h"
#include "engine/rm_status.h"

namespace rm {

using data_file_internal::kMinAhead;

bool DataFile::CanGather(size_t k) const {
  return !gatherOff_ && SortedDuplicates(k) && !longKey_[k] && !Bulk(k);
}

bool DataFile::Gathers(size_t k) const {
  return k < gatherOn_.size() && gatherOn_[k] && CanGather(k);
}

// A tree of one leaf gains nothing from order: its entries go in at the
// insert, as the first batch's of a new file do.
bool DataFile::WorthGathering(MDB_txn* txn, size_t k) const {
  MDB_stat s;
  return CanGather(k) && mdb_stat(txn, keyDbs_[k], &s) == 0 && s.ms_depth > 1;
}

void DataFile::ChooseGathering() {
  gatherOn_.assign(layout_.keys.size(), 0);
  for (size_t k = 0; k < gatherOn_.size(); ++k) gatherOn_[k] = WorthGathering(txn_, k);
}

bool DataFile::Gather(size_t k, uint32_t position) {
  if (gathered_.size() < layout_.keys.size()) gathered_.resize(layout_.keys.size());
  if (!gathered_[k]) {
    gathered_[k].reset(new KeySpool());
    gathered_[k]->Init(EntryKeySize(k), path_);
  }
  if (!gathered_[k]->Reserve()) return false;
  gathered_[k]->Add(norm_[k].data(), position);
  return true;
}

bool DataFile::HasGathered(size_t k) const {
  return k < gathered_.size() && gathered_[k] && gathered_[k]->entries() != 0;
}

int DataFile::PutGathered(size_t k) {
  if (!HasGathered(k)) return 0;
  KeySpool& spool = *gathered_[k];
  uint16_t st = spool.StartMerge();
  if (st != RM_STATUS_OK) return ENOMEM;  // the order's memory
  size_t n = EntryKeySize(k);
  const uint8_t* e = nullptr;
  while (spool.Next(&e, &st)) {
    bool isNew = false;
    int rc = PutEntryValue(k, e, GetPositionKey(e + n), &isNew);
    if (rc != 0) return rc;
    if (isNew) ++distinct_[k];
  }
  spool.Drop();
  return 0;
}

int DataFile::PutAllGathered() {
  for (size_t k = 0; k < gathered_.size(); ++k)
    if (int rc = PutGathered(k)) return rc;
  return 0;
}

void DataFile::DropGathered() {
  for (auto& g : gathered_)
    if (g) g->Drop();
}

uint64_t DataFile::GatheringPages(MDB_txn* txn, uint64_t end) const {
  // The pages of the keys with sorted duplicates (their sub-trees too)
  // are among those no other tree holds.
  auto treePages = [txn](MDB_dbi dbi) -> uint64_t {
    MDB_stat s;
    if (mdb_stat(txn, dbi, &s) != 0) return 0;
    return s.ms_branch_pages + s.ms_leaf_pages + s.ms_overflow_pages;
  };
  uint64_t others = treePages(recordsDb_) + treePages(chunksDb_);
  for (size_t k = 0; k < keyDbs_.size(); ++k)
    if (!SortedDuplicates(k)) others += treePages(keyDbs_[k]);
  return end > others ? end - others : 0;
}

uint64_t DataFile::GatheredPages() const {
  // Each entry may copy the path it is put under, but no page is copied
  // twice in one transaction; the entries' own bytes fill new leaves at
  // least half.
  bool any = false;
  for (size_t k = 0; k < gathered_.size(); ++k) any = any || HasGathered(k);
  if (!any) return 0;
  uint64_t shared = GatheringPages(txn_, TxnEnd());
  uint64_t pages = 0;
  for (size_t k = 0; k < gathered_.size(); ++k) {
    if (!HasGathered(k)) continue;
    uint64_t e = gathered_[k]->entries();
    pages += std::min<uint64_t>(e * PutPages(keyDbs_[k]), shared) +
             2 * (e * (gathered_[k]->entrySize() + 28) / (kPageSize / 2) + 1);
  }
  return pages;
}

uint64_t DataFile::GatheringAhead() {
  bool any = false;
  for (size_t k = 0; k < layout_.keys.size(); ++k) any = any || CanGather(k);
  if (!any || !env_) return 0;
  MDB_txn* t = nullptr;
  if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t) != 0) return gatheredAhead_;
  any = false;
  for (size_t k = 0; k < layout_.keys.size(); ++k) any = any || WorthGathering(t, k);
  if (!any) {
    mdb_txn_abort(t);
    return gatheredAhead_;
  }
  MDB_envinfo info;
  mdb_env_info(env_, &info);
  uint64_t shared = GatheringPages(t, static_cast<uint64_t>(info.me_last_pgno) + 1);
  mdb_txn_abort(t);
  // Before any batch was counted: the new leaves of one like the first
  // batches of an open (as many pages again as the map keeps for it).
  return std::max(gatheredAhead_, shared + kMinAhead / kPageSize);
}

uint16_t DataFile::KeyReady(size_t k) {
  if (Bulk(k)) return LeaveBulk(k);
  int rc = PutGathered(k);
  if (rc == 0) return RM_STATUS_OK;
  return RedoUngathered();
}

uint16_t DataFile::KeysReady() {
  for (size_t k = 0; k < layout_.keys.size(); ++k) {
    if (!SortedDuplicates(k)) continue;
    uint16_t st = KeyReady(k);
    if (st != RM_STATUS_OK) return st;
  }
  return RM_STATUS_OK;
}

uint16_t DataFile::RedoUngathered() {
  // LMDB refused a gathered put part way: the transaction is void. The
  // batch is done again with every entry put at its insert, and committed.
  AbortWrite();
  gatherOff_ = true;
  uint16_t st = Replay();
  return st == RM_STATUS_OK ? CommitWrite() : st;
}

}  // namespace rm
