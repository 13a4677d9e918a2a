// The storage library's calls that reach the file system (opening the
// environment, growing its map and so its file, committing a write
// transaction, syncing), each asking the I/O fault seam first, so tests
// can make any of them fail the way the system would; and the file an
// environment has open.
#ifndef RM_ENGINE_STORE_CALLS_H_
#define RM_ENGINE_STORE_CALLS_H_

#include <lmdb.h>

#include <cstddef>

#include "frame/platform.h"

namespace rm {

// mdb_env_open (an open).
int StoreOpen(MDB_env* env, const char* path, unsigned flags);
// The file the environment has open, or kNoFile.
kdx::FileHandle StoreFile(MDB_env* env);
// Grows the map of an open environment from `from` to `size` bytes: the
// file's new blocks are allocated first (FileReserve), so that a file that
// cannot grow leaves the environment as it was; then mdb_env_set_mapsize.
// *mapLost is set when that call failed, which leaves the environment
// without a map: it must be closed.
int StoreGrow(MDB_env* env, size_t from, size_t size, bool* mapLost);
// mdb_txn_commit (a write); an injected fault aborts the transaction, as a
// failed commit does.
int StoreCommit(MDB_txn* txn);
// mdb_env_sync, forced (a sync).
int StoreSync(MDB_env* env);

}  // namespace rm

#endif  // RM_ENGINE_STORE_CALLS_H_
