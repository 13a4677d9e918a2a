// POSIX and libcrypto side of engine_os.h.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "engine/engine_os.h"
#include "engine/map_limit.h"
#include "frame/io_fault.h"
#include "engine/rm_status.h"

namespace rm {

std::string FileIdentity(const char* path) {
  char resolved[PATH_MAX];
  if (::realpath(path, resolved)) return resolved;
  // A file that does not exist yet: resolve its directory.
  std::string p(path);
  size_t slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (::realpath(dir.c_str(), resolved)) {
    std::string r(resolved);
    if (r.empty() || r.back() != '/') r += '/';
    return r + base;
  }
  return p;
}

std::string StorePath(const char* path) { return path; }

namespace {

// The engine's lock: an open file description lock over the whole file,
// owned by the open (two opens in one process exclude each other as two
// processes do) and raised from read to write in one step, the read lock
// kept when the raise is refused.
int SetLock(int fd, short type) {
  struct flock l = {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &l);
}

uint16_t LockStatus() {
  return errno == EAGAIN || errno == EACCES ? RM_STATUS_FILE_IN_USE : RM_STATUS_IO_ERROR;
}

}  // namespace

uint16_t FileTryLock(kdx::FileHandle f, bool exclusive) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kLock) != 0) return RM_STATUS_IO_ERROR;
  int fd = static_cast<int>(f);
  int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0) return RM_STATUS_IO_ERROR;
  bool canWrite = (mode & O_ACCMODE) != O_RDONLY;
  if (SetLock(fd, exclusive && canWrite ? F_WRLCK : F_RDLCK) != 0) return LockStatus();
  if (!exclusive || canWrite) return RM_STATUS_OK;
  // Held shared: no writer can come now; refused while another open holds
  // the file (a write lock would meet its lock).
  struct flock other = {};
  other.l_type = F_WRLCK;
  other.l_whence = SEEK_SET;
  uint16_t st = ::fcntl(fd, F_OFD_GETLK, &other) != 0 ? RM_STATUS_IO_ERROR
                : other.l_type == F_UNLCK              ? RM_STATUS_OK
                                                       : RM_STATUS_FILE_IN_USE;
  if (st != RM_STATUS_OK) SetLock(fd, F_UNLCK);
  return st;
}

uint16_t FileRaiseLock(kdx::FileHandle f) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kLock) != 0) return RM_STATUS_IO_ERROR;
  return SetLock(static_cast<int>(f), F_WRLCK) == 0 ? RM_STATUS_OK : LockStatus();
}

bool FileIsAt(kdx::FileHandle f, const char* path) {
  struct stat a, b;
  return ::fstat(static_cast<int>(f), &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool SameFile(kdx::FileHandle x, kdx::FileHandle y) {
  struct stat a, b;
  return ::fstat(static_cast<int>(x), &a) == 0 && ::fstat(static_cast<int>(y), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

kdx::FileHandle FileCreateExclusive(const char* path) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kCreate) != 0) return kdx::kNoFile;
  int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd < 0 ? kdx::kNoFile : static_cast<kdx::FileHandle>(fd);
}

uint16_t FileMove(const char* from, const char* to, kdx::FileHandle* target) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kRename) != 0) return RM_STATUS_IO_ERROR;
  if (*target != kdx::kNoFile) return ::rename(from, to) == 0 ? RM_STATUS_OK : RM_STATUS_IO_ERROR;
  // A second name that fails when the target exists, then the first removed.
  if (::link(from, to) != 0) return errno == EEXIST ? RM_STATUS_FILE_EXISTS : RM_STATUS_IO_ERROR;
  ::unlink(from);
  return RM_STATUS_OK;
}

bool SyncFolderOf(const char* path) {
  std::string p(path);
  size_t slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = kdx::IoFaultSystemError(kdx::IoKind::kSync) == 0 && (::fsync(fd) == 0 || errno == EINVAL);  // some file systems cannot sync folders
  ::close(fd);
  return ok;
}

uint16_t LastOpenStatus(bool creating) {
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return RM_STATUS_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return creating ? RM_STATUS_READ_ONLY : RM_STATUS_FILE_NOT_FOUND;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return RM_STATUS_OUT_OF_MEMORY;
    case EWOULDBLOCK:
      return RM_STATUS_FILE_IN_USE;
    default:
      return RM_STATUS_IO_ERROR;
  }
}

uint64_t AddressSpaceMapLimit() { return AddressSpaceLimit(sizeof(void*) >= 8, false); }

uint64_t FileSizeLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t DeviceRoom(kdx::FileHandle f, const char*) {
  struct statvfs s;
  if (::fstatvfs(static_cast<int>(f), &s) != 0 || s.f_frsize == 0) return UINT64_MAX;
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

int FileReserve(kdx::FileHandle f, uint64_t from, uint64_t size) {
  if (int e = kdx::IoFaultSystemError(kdx::IoKind::kSize)) return e;
  int fd = static_cast<int>(f);
  struct stat before;
  if (::fstat(fd, &before) != 0) return errno;
  if (from >= size) return 0;
  int rc;
  do {
    rc = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(size - from));
  } while (rc == EINTR);
  if (rc == EINVAL || rc == EOPNOTSUPP) {
    // A file system that cannot allocate ahead: the file is extended, sparse.
    if (static_cast<uint64_t>(before.st_size) >= size ||
        ::ftruncate(fd, static_cast<off_t>(size)) == 0)
      return 0;
    rc = errno;
  }
  if (rc != 0) {
    // Whatever a failed allocation added past the old end goes again.
    struct stat after;
    if (::fstat(fd, &after) == 0 && after.st_size > before.st_size)
      (void)::ftruncate(fd, before.st_size);
  }
  return rc;
}

int FileTrim(kdx::FileHandle f, uint64_t size) {
  if (int e = kdx::IoFaultSystemError(kdx::IoKind::kSize)) return e;
  int fd = static_cast<int>(f);
  struct stat now;
  if (::fstat(fd, &now) != 0) return errno;
  if (static_cast<uint64_t>(now.st_size) <= size) return 0;
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  } while (rc == EINTR);
  return rc;
}

uint16_t GrowthStatus(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return RM_STATUS_DISK_FULL;
    case EFBIG:
      return RM_STATUS_RECORD_LIMIT;
    case ENOMEM:
      return RM_STATUS_OUT_OF_MEMORY;
    default:
      return RM_STATUS_IO_ERROR;
  }
}

const void* MapBase(const void* p) {
  // The mapping's line in /proc/self/maps: start-end perms offset ...
  FILE* maps = ::fopen("/proc/self/maps", "re");
  if (!maps) return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const void* base = nullptr;
  char line[512];
  while (::fgets(line, sizeof line, maps)) {
    char* rest = nullptr;
    uintptr_t start = ::strtoull(line, &rest, 16);
    if (!rest || *rest != '-') continue;
    uintptr_t end = ::strtoull(rest + 1, &rest, 16);
    if (at < start || at >= end || !rest) continue;
    char perms[8];
    unsigned long long offset = 0;
    if (::sscanf(rest, " %7s %llx", perms, &offset) == 2 && offset <= start)
      base = reinterpret_cast<const void*>(start - static_cast<uintptr_t>(offset));
    break;
  }
  ::fclose(maps);
  return base;
}

bool SecureRandom(uint8_t* out, size_t n) {
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

bool DeriveKey(const uint8_t* secret, size_t secretLength, const uint8_t* salt,
               size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength) {
  return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret), static_cast<int>(secretLength),
                           salt, static_cast<int>(saltLength), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(outLength), out) == 1;
}

}  // namespace rm
