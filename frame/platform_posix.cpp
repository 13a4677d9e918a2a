// POSIX implementation of the platform layer: malloc heap, file descriptors
// with 64-bit offsets, sched_yield.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "frame/heap_fault.h"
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

FileHandle FileOpen(const char* path, FileMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::kRead: flags |= O_RDONLY; break;
    case FileMode::kCreateWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileMode::kCreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case FileMode::kReadWrite: flags |= O_RDWR; break;
  }
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}

bool FileRead(FileHandle f, void* buf, size_t n, size_t* got) {
  size_t total = 0;
  char* p = static_cast<char*>(buf);
  while (total < n) {
    ssize_t r = ::read(static_cast<int>(f), p + total, n - total);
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
    ssize_t w = ::write(static_cast<int>(f), p, n);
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
  off_t r = ::lseek(static_cast<int>(f), static_cast<off_t>(offset), whence);
  if (r < 0) return false;
  if (pos) *pos = static_cast<int64_t>(r);
  return true;
}

bool FileSize(FileHandle f, int64_t* size) {
  struct stat st;
  if (::fstat(static_cast<int>(f), &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

bool FileSync(FileHandle f) { return ::fdatasync(static_cast<int>(f)) == 0; }

bool FileClose(FileHandle f) { return ::close(static_cast<int>(f)) == 0; }

bool FileRemove(const char* path) { return ::unlink(path) == 0; }

bool FileRename(const char* from, const char* to) { return std::rename(from, to) == 0; }

void ThreadYield() { ::sched_yield(); }

}  // namespace kdx
