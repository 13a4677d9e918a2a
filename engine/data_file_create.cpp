// Create: a new, empty data file written under a fresh name beside its
// path, locked, filled, synced and renamed into place, the file it
// replaces locked until then.
#include "engine/data_file.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/data_file_internal.h"
#include "engine/engine_os.h"
#include "engine/store_calls.h"
#include "engine/rm_status.h"

namespace rm {

using data_file_internal::Val;

namespace {

constexpr uint64_t kCreateMapSize = 64u << 10;

// Fills a fresh, locked file with an empty LMDB environment: the meta
// records and every database.
uint16_t WriteEmptyStore(const char* temp, kdx::FileHandle file, const Layout& layout,
                         const OwnerSeal& seal) {
  std::vector<uint8_t> header = EncodeHeader(layout.stored, seal);
  std::vector<uint32_t> distinct(layout.keys.size(), 0);
  // The first transaction of a new environment has id 1.
  std::vector<uint8_t> counts = EncodeCounts(0, distinct, 1);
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
      const Key& key = layout.keys[k];
      rc = mdb_dbi_open(txn, name, MDB_CREATE | KeyDbFlags(key.duplicates, key.length), &dbi);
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

}  // namespace

uint16_t CreateDataFile(const char* path, const uint8_t* layout, size_t length,
                        const uint8_t* owner, size_t ownerLength, bool replace) {
  Layout parsed;
  uint16_t st = ParseLayout(layout, length, &parsed);
  if (st != RM_STATUS_OK) return st;
  if (ownerLength > kMaxOwnerName) return RM_STATUS_INVALID_OWNER;
  // The file this create would replace stays locked until the new one is in
  // place: opened for writing where it can be, so that POSIX locks it
  // exclusively.
  kdx::FileHandle old = kdx::FileOpen(path, kdx::FileMode::kReadWrite);
  if (old == kdx::kNoFile) old = kdx::FileOpen(path, kdx::FileMode::kRead);
  if (old != kdx::kNoFile) {
    uint16_t locked = FileTryLock(old, FileLock::kCreator);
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
  std::string temp = RandomName(path, ".rmnew.");
  kdx::FileHandle f = FileCreateExclusive(temp.c_str());
  if (f == kdx::kNoFile) {
    st = LastOpenStatus(true);
    closeOld();
    return st;
  }
  // Opens of the new name wait for the create to finish (85).
  st = FileTryLock(f, FileLock::kCreator) == RM_STATUS_OK
           ? WriteEmptyStore(temp.c_str(), f, parsed, seal)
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
