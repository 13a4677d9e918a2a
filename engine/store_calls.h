// The storage library's calls that reach the file system (opening the
// environment, growing its map and so its file, committing a write
// transaction, syncing), each asking the I/O fault seam first, so tests
// can make any of them fail the way the system would.
#ifndef RM_ENGINE_STORE_CALLS_H_
#define RM_ENGINE_STORE_CALLS_H_

#include <lmdb.h>

#include <cstddef>

namespace rm {

// mdb_env_open (an open).
int StoreOpen(MDB_env* env, const char* path, unsigned flags);
// mdb_env_set_mapsize on an open environment (a file size change).
int StoreGrow(MDB_env* env, size_t size);
// mdb_txn_commit (a write); an injected fault aborts the transaction, as a
// failed commit does.
int StoreCommit(MDB_txn* txn);
// mdb_env_sync, forced (a sync).
int StoreSync(MDB_env* env);

}  // namespace rm

#endif  // RM_ENGINE_STORE_CALLS_H_
