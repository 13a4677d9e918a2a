// Win32 implementation of the platform layer: the process heap, file
// handles with 64-bit offsets, SwitchToThread.
#include <windows.h>

#include "frame/heap_fault.h"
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
  HANDLE h = ::CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

bool FileRead(FileHandle f, void* buf, size_t n, size_t* got) {
  size_t total = 0;
  char* p = static_cast<char*>(buf);
  while (total < n) {
    DWORD chunk = static_cast<DWORD>((n - total) > 0x40000000u ? 0x40000000u : (n - total));
    DWORD r = 0;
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
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(f), dist, &out, method)) return false;
  if (pos) *pos = out.QuadPart;
  return true;
}

bool FileSize(FileHandle f, int64_t* size) {
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(f), &s)) return false;
  *size = s.QuadPart;
  return true;
}

bool FileSync(FileHandle f) { return ::FlushFileBuffers(reinterpret_cast<HANDLE>(f)) != 0; }

bool FileClose(FileHandle f) { return ::CloseHandle(reinterpret_cast<HANDLE>(f)) != 0; }

bool FileRemove(const char* path) { return ::DeleteFileA(path) != 0; }

bool FileRename(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

void ThreadYield() { ::SwitchToThread(); }

}  // namespace kdx
