// How large the map may be and how it grows: the limit of this process, the
// file size limit and the room on the device, the commit reserve batches
// leave below them, the mode in which each operation commits alone, and the
// growth of the map (and file) itself.
#include "engine/data_file.h"

#include <algorithm>

#include "engine/data_file_internal.h"
#include "engine/engine_os.h"
#include "engine/store_calls.h"
#include "engine/rm_status.h"

namespace rm {

using data_file_internal::kGrowStep;
using data_file_internal::RoundUp;
using data_file_internal::Val;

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

// At the limit every operation commits alone; those commits do not sync
// (the last close does), or each insert would wait for the disk.
void DataFile::EnterNearLimit() {
  if (nearLimit_) return;
  nearLimit_ = true;
  mdb_env_set_flags(env_, MDB_NOSYNC, 1);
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

}  // namespace rm
