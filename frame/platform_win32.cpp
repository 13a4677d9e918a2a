// Win32 implementation of the platform layer: the process heap, file
// handles with 64-bit offsets, SwitchToThread. Every system call on a file
// goes through the I/O fault seam first: an injected interruption is
// retried and a short read or write continued, as on POSIX.
#include <windows.h>

#include "frame/heap_fault.h"
#include "frame/io_fault.h"
#include "frame/platform.h"

namespace kdx {

void* HeapAllocate(size_t n) {
  if (HeapFaultShouldFail()) return nullptr;
  return ::HeapAlloc(::GetProcessHeap(), 0, n ? n : 1);
}

void* HeapAllocateZero(size_t n) {
  if (HeapFaultShouldFail()) return nullptr;
  return ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, n ? n : 1);
}

void HeapRelease(void* p) {
  if (p) ::HeapFree(::GetProcessHeap(), 0, p);
}

namespace {

DWORD ErrorOf(IoError e) {
  switch (e) {
    case IoError::kNoSpace: return ERROR_DISK_FULL;
    case IoError::kTooLarge: return ERROR_FILE_TOO_LARGE;
    case IoError::kAccess: return ERROR_ACCESS_DENIED;
    case IoError::kTooManyFiles: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_IO_DEVICE;
  }
}

// Asks the seam about a call of `kind`: true when the call is to fail, with
// the last error set. An interruption is retried here at once (Win32 calls
// are not interrupted); *shortCount is set when a read or write is to move
// fewer bytes.
bool Injected(IoKind kind, bool* shortCount = nullptr) {
  for (;;) {
    IoError e = IoFaultFor(kind);
    if (e == IoError::kInterrupted) continue;
    if (e == IoError::kNone) return false;
    if (e == IoError::kShort) {
      if (shortCount != nullptr) *shortCount = true;
      return false;
    }
    ::SetLastError(ErrorOf(e));
    return true;
  }
}

}  // namespace

int IoFaultSystemError(IoKind kind) {
  if (!Injected(kind)) return 0;
  return static_cast<int>(::GetLastError());
}

FileHandle FileOpen(const char* path, FileMode mode) {
  DWORD access = 0, disposition = 0;
  switch (mode) {
    case FileMode::kRead: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
    case FileMode::kCreateWrite: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
    case FileMode::kCreateReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case FileMode::kReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_EXISTING;
      break;
  }
  if (Injected(disposition == CREATE_ALWAYS ? IoKind::kCreate : IoKind::kOpen)) return kNoFile;
  HANDLE h = ::CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

bool FileRead(FileHandle f, void* buf, size_t n, size_t* got) {
  size_t total = 0;
  char* p = static_cast<char*>(buf);
  while (total < n) {
    DWORD chunk = static_cast<DWORD>((n - total) > 0x40000000u ? 0x40000000u : (n - total));
    bool shortCount = false;
    DWORD r = 0;
    if (Injected(IoKind::kRead, &shortCount)) {
      *got = total;
      return false;
    }
    if (shortCount && chunk > 1) chunk /= 2;
    if (!::ReadFile(reinterpret_cast<HANDLE>(f), p + total, chunk, &r, nullptr)) {
      *got = total;
      return false;
    }
    if (r == 0) break;
    total += r;
  }
  *got = total;
  return true;
}

bool FileWrite(FileHandle f, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    DWORD chunk = static_cast<DWORD>(n > 0x40000000u ? 0x40000000u : n);
    bool shortCount = false;
    if (Injected(IoKind::kWrite, &shortCount)) return false;
    if (shortCount && chunk > 1) chunk /= 2;
    DWORD w = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(f), p, chunk, &w, nullptr) || w == 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

bool FileSeek(FileHandle f, int64_t offset, SeekFrom from, int64_t* pos) {
  DWORD method = from == SeekFrom::kStart ? FILE_BEGIN : from == SeekFrom::kCurrent ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER dist, out;
  dist.QuadPart = offset;
  if (Injected(IoKind::kSeek)) return false;
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(f), dist, &out, method)) return false;
  if (pos) *pos = out.QuadPart;
  return true;
}

bool FileSize(FileHandle f, int64_t* size) {
  LARGE_INTEGER s;
  if (Injected(IoKind::kSize)) return false;
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(f), &s)) return false;
  *size = s.QuadPart;
  return true;
}

bool FileSync(FileHandle f) {
  if (Injected(IoKind::kSync)) return false;
  return ::FlushFileBuffers(reinterpret_cast<HANDLE>(f)) != 0;
}

// The handle is gone after CloseHandle whatever happens, so an injected
// failure still closes it.
bool FileClose(FileHandle f) {
  bool failed = Injected(IoKind::kClose);
  bool closed = ::CloseHandle(reinterpret_cast<HANDLE>(f)) != 0;
  return closed && !failed;
}

bool FileRemove(const char* path) {
  if (Injected(IoKind::kRemove)) return false;
  return ::DeleteFileA(path) != 0;
}

bool FileRename(const char* from, const char* to) {
  if (Injected(IoKind::kRename)) return false;
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

void ThreadYield() { ::SwitchToThread(); }

}  // namespace kdx
