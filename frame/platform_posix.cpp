// POSIX implementation of the platform layer: malloc heap, file descriptors
// with 64-bit offsets, sched_yield. Every system call on a file goes through
// the I/O fault seam first; an interrupted call is retried and a short read
// or write continued, whether the system or the seam made it so.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "frame/heap_fault.h"
#include "frame/io_fault.h"
#include "frame/platform.h"

namespace kdx {

void* HeapAllocate(size_t n) {
  if (HeapFaultShouldFail()) return nullptr;
  return std::malloc(n ? n : 1);
}

void* HeapAllocateZero(size_t n) {
  if (HeapFaultShouldFail()) return nullptr;
  return std::calloc(1, n ? n : 1);
}

void HeapRelease(void* p) { std::free(p); }

namespace {

// Asks the seam about a call of `kind`: true when the call is to fail now,
// with errno set (EINTR for an interruption). *shortCount is set when a
// read or write is to move fewer bytes.
bool Injected(IoKind kind, bool* shortCount = nullptr) {
  IoError e = IoFaultFor(kind);
  if (e == IoError::kNone) return false;
  if (e == IoError::kShort) {
    if (shortCount != nullptr) *shortCount = true;
    return false;
  }
  errno = IoErrno(e);
  return true;
}

}  // namespace

int IoFaultSystemError(IoKind kind) { return IoFaultErrno(kind); }

namespace {

// A call that is retried while interrupted: `call` returns the system
// call's result, negative on failure with errno set.
template <typename Call>
auto Retried(IoKind kind, Call call) -> decltype(call()) {
  for (;;) {
    decltype(call()) r = Injected(kind) ? -1 : call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

FileHandle FileOpen(const char* path, FileMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::kRead: flags |= O_RDONLY; break;
    case FileMode::kCreateWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileMode::kCreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case FileMode::kReadWrite: flags |= O_RDWR; break;
  }
  IoKind kind = (flags & O_CREAT) ? IoKind::kCreate : IoKind::kOpen;
  int fd = Retried(kind, [&] { return ::open(path, flags, 0666); });
  return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}

bool FileRead(FileHandle f, void* buf, size_t n, size_t* got) {
  size_t total = 0;
  char* p = static_cast<char*>(buf);
  while (total < n) {
    bool shortCount = false;
    ssize_t r = -1;
    if (!Injected(IoKind::kRead, &shortCount)) {
      size_t want = n - total;
      if (shortCount && want > 1) want /= 2;
      r = ::read(static_cast<int>(f), p + total, want);
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = total;
      return false;
    }
    if (r == 0) break;
    total += static_cast<size_t>(r);
  }
  *got = total;
  return true;
}

bool FileWrite(FileHandle f, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    bool shortCount = false;
    ssize_t w = -1;
    if (!Injected(IoKind::kWrite, &shortCount)) {
      size_t want = shortCount && n > 1 ? n / 2 : n;
      w = ::write(static_cast<int>(f), p, want);
    }
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool FileSeek(FileHandle f, int64_t offset, SeekFrom from, int64_t* pos) {
  int whence = from == SeekFrom::kStart ? SEEK_SET : from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  off_t r = Retried(IoKind::kSeek,
                    [&] { return ::lseek(static_cast<int>(f), static_cast<off_t>(offset), whence); });
  if (r < 0) return false;
  if (pos) *pos = static_cast<int64_t>(r);
  return true;
}

bool FileSize(FileHandle f, int64_t* size) {
  struct stat st;
  if (Retried(IoKind::kSize, [&] { return ::fstat(static_cast<int>(f), &st); }) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

bool FileSync(FileHandle f) {
  return Retried(IoKind::kSync, [&] { return ::fdatasync(static_cast<int>(f)); }) == 0;
}

// The descriptor is gone after close whatever it answers, so a close is
// never retried; an interrupted one has closed the file.
bool FileClose(FileHandle f) {
  bool failed = Injected(IoKind::kClose);
  int e = errno;
  int r = ::close(static_cast<int>(f));
  if (failed) {
    errno = e;
    return e == EINTR;
  }
  return r == 0 || errno == EINTR;
}

bool FileRemove(const char* path) {
  return Retried(IoKind::kRemove, [&] { return ::unlink(path); }) == 0;
}

bool FileRename(const char* from, const char* to) {
  return Retried(IoKind::kRename, [&] { return std::rename(from, to); }) == 0;
}

void ThreadYield() { ::sched_yield(); }

}  // namespace kdx
