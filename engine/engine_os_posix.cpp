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

#include <algorithm>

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

// Open file description locks: owned by the open, not the process (two
// opens in one process exclude each other as two processes do), released
// when the last descriptor of the open closes or the process ends.
int SetLock(int fd, short type, uint64_t start, uint64_t length) {
  struct flock l = {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = static_cast<off_t>(start);
  l.l_len = static_cast<off_t>(length);
  return ::fcntl(fd, F_OFD_SETLK, &l);
}

// Another open's lock that a write lock on [start, start + length) would
// meet: 1 for a shared one, 2 for an exclusive one (its first byte in
// *at), 0 for none, -1 when the system cannot tell.
int HeldBy(int fd, uint64_t start, uint64_t length, uint64_t* at) {
  struct flock l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = static_cast<off_t>(start);
  l.l_len = static_cast<off_t>(length);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return -1;
  if (l.l_type == F_UNLCK) return 0;
  if (at) *at = std::max<uint64_t>(static_cast<uint64_t>(l.l_start), start);
  return l.l_type == F_WRLCK ? 2 : 1;
}

uint16_t LockStatus() {
  return errno == EAGAIN || errno == EACCES ? RM_STATUS_FILE_IN_USE : RM_STATUS_IO_ERROR;
}

}  // namespace

uint16_t FileTryLock(kdx::FileHandle f, FileLock kind) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kLock) != 0) return RM_STATUS_IO_ERROR;
  int fd = static_cast<int>(f);
  if (kind == FileLock::kReader)
    return SetLock(fd, F_RDLCK, kReadersByte, 1) == 0 ? RM_STATUS_OK : LockStatus();
  int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0) return RM_STATUS_IO_ERROR;
  bool exclusive = kind == FileLock::kCreator && (mode & O_ACCMODE) != O_RDONLY;
  // Both bytes in one lock: granted whole or not at all.
  if (SetLock(fd, exclusive ? F_WRLCK : F_RDLCK, kReadersByte, 2) != 0) return LockStatus();
  if (kind == FileLock::kChecker || exclusive) return RM_STATUS_OK;
  // A create held shared: no writer can come now; refused while another
  // open holds either byte.
  int other = HeldBy(fd, kReadersByte, 2, nullptr);
  uint16_t st = other < 0 ? RM_STATUS_IO_ERROR : other ? RM_STATUS_FILE_IN_USE : RM_STATUS_OK;
  if (st != RM_STATUS_OK) SetLock(fd, F_UNLCK, kReadersByte, 2);
  return st;
}

uint16_t FileTakeWriterGate(kdx::FileHandle f) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kLock) != 0) return RM_STATUS_IO_ERROR;
  return SetLock(static_cast<int>(f), F_WRLCK, kWriterGate, 1) == 0 ? RM_STATUS_OK : LockStatus();
}

bool FileWriterBeside(kdx::FileHandle f) {
  int held = HeldBy(static_cast<int>(f), kWriterGate, 1, nullptr);
  return held < 0 || held == 2;  // a check holds it shared
}

uint16_t FileRegisterReader(kdx::FileHandle f, uint64_t txnId) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kLock) != 0) return RM_STATUS_IO_ERROR;
  if (txnId >= kPublishedIds) return RM_STATUS_FILE_IN_USE;
  return SetLock(static_cast<int>(f), F_RDLCK, kPublishedIds + txnId, 1) == 0 ? RM_STATUS_OK
                                                                               : LockStatus();
}

void FileUnregisterReader(kdx::FileHandle f, uint64_t txnId) {
  SetLock(static_cast<int>(f), F_UNLCK, kPublishedIds + txnId, 1);
}

uint64_t FileOldestReader(kdx::FileHandle f, uint64_t below) {
  int fd = static_cast<int>(f);
  // The system names one lock that a range meets, not the lowest: the
  // range is cut below the one named, halving it when nothing lies in its
  // lower half, until one id is left.
  uint64_t lo = 0, hi = std::min(below, kPublishedIds), at = 0;
  int r = hi ? HeldBy(fd, kPublishedIds, hi, &at) : 0;
  if (r <= 0) return r < 0 ? 0 : below;
  hi = at - kPublishedIds;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo + 1) / 2;
    r = HeldBy(fd, kPublishedIds + lo, mid - lo, &at);
    if (r < 0) return 0;
    if (r) {
      hi = at - kPublishedIds;
    } else {
      lo = mid;
    }
  }
  return hi;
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
