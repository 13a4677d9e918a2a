// Fault-seam wrappers of the storage library's file system calls.
#include "engine/store_calls.h"

#include "frame/io_fault.h"

namespace rm {

int StoreOpen(MDB_env* env, const char* path, unsigned flags) {
  if (int e = kdx::IoFaultSystemError(kdx::IoKind::kOpen)) return e;
  return mdb_env_open(env, path, flags, 0666);
}

int StoreGrow(MDB_env* env, size_t size) {
  if (int e = kdx::IoFaultSystemError(kdx::IoKind::kSize)) return e;
  return mdb_env_set_mapsize(env, size);
}

int StoreCommit(MDB_txn* txn) {
  if (int e = kdx::IoFaultSystemError(kdx::IoKind::kWrite)) {
    mdb_txn_abort(txn);
    return e;
  }
  return mdb_txn_commit(txn);
}

int StoreSync(MDB_env* env) {
  if (int e = kdx::IoFaultSystemError(kdx::IoKind::kSync)) return e;
  return mdb_env_sync(env, 1);
}

}  // namespace rm
