// Fault-seam wrappers of the storage library's file system calls.
#include "engine/store_calls.h"

#include "engine/engine_os.h"
#include "frame/io_fault.h"

namespace rm {

int StoreOpen(MDB_env* env, const char* path, unsigned flags) {
  if (int e = kdx::IoFaultSystemError(kdx::IoKind::kOpen)) return e;
  return mdb_env_open(env, path, flags, 0666);
}

kdx::FileHandle StoreFile(MDB_env* env) {
  mdb_filehandle_t fd;
  if (mdb_env_get_fd(env, &fd) != 0) return kdx::kNoFile;
#ifdef _WIN32
  return reinterpret_cast<kdx::FileHandle>(fd);
#else
  return static_cast<kdx::FileHandle>(fd);
#endif
}

int StoreGrow(MDB_env* env, size_t from, size_t size, bool* mapLost) {
  *mapLost = false;
  // The storage library extends the file itself, but a failure there (the
  // file size limit, a full device) leaves it with no map at all.
  if (int e = FileReserve(StoreFile(env), from, size)) return e;
  int e = mdb_env_set_mapsize(env, size);
  *mapLost = e != 0;
  return e;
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
