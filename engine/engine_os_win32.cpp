// Win32 and CNG side of engine_os.h.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "engine/engine_os.h"
#include "engine/map_limit.h"
#include "frame/io_fault.h"
#include "engine/rm_status.h"

namespace rm {

namespace {

bool IdOf(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileInformationByHandle(h, info) != 0;
}

bool SameId(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

std::string FileIdentity(const char* path) {
  char full[4096];
  DWORD n = ::GetFullPathNameA(path, sizeof full, full, nullptr);
  std::string r = (n > 0 && n < sizeof full) ? std::string(full, n) : std::string(path);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c == '/') c = '\\';
  }
  return r;
}

std::string StorePath(const char* path) {
  int wide = ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (wide <= 0) return path;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path, -1, &w[0], wide);
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return path;
  std::string u(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &u[0], n, nullptr, nullptr);
  u.resize(static_cast<size_t>(n - 1));
  return u;
}

namespace {

// LockFileEx locks, owned by the handle, released when it closes or the
// process ends. The system cannot say who holds a lock: a search probes a
// range with an exclusive lock, given back at once, and an open that meets
// a probe (a reader publishing its id, a writer taking the gate a reader
// probes) tries again for a while.
constexpr int kProbeTries = 50;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// 0, RM_STATUS_FILE_IN_USE or RM_STATUS_IO_ERROR.
uint16_t Lock(HANDLE h, uint64_t offset, uint64_t length, bool exclusive) {
  OVERLAPPED at = At(offset);
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(h, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at))
    return RM_STATUS_OK;
  return ::GetLastError() == ERROR_LOCK_VIOLATION ? RM_STATUS_FILE_IN_USE : RM_STATUS_IO_ERROR;
}

void Unlock(HANDLE h, uint64_t offset, uint64_t length) {
  OVERLAPPED at = At(offset);
  ::UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

// Lock, tried again while it meets another open's probe.
uint16_t LockPast(HANDLE h, uint64_t offset, bool exclusive) {
  uint16_t st = RM_STATUS_FILE_IN_USE;
  for (int i = 0; i < kProbeTries && st == RM_STATUS_FILE_IN_USE; ++i) {
    if (i) ::Sleep(1);
    st = Lock(h, offset, 1, exclusive);
  }
  return st;
}

// Whether another open holds a lock in [offset, offset + length): 1, 0,
// or -1 when the system cannot tell.
int Held(HANDLE h, uint64_t offset, uint64_t length) {
  uint16_t st = Lock(h, offset, length, true);
  if (st == RM_STATUS_OK) Unlock(h, offset, length);
  return st == RM_STATUS_OK ? 0 : st == RM_STATUS_FILE_IN_USE ? 1 : -1;
}

}  // namespace

uint16_t FileTryLock(kdx::FileHandle f, FileLock kind) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kLock) != 0) return RM_STATUS_IO_ERROR;
  HANDLE h = reinterpret_cast<HANDLE>(f);
  if (kind == FileLock::kReader) return Lock(h, kReadersByte, 1, false);
  // Both bytes in one lock: granted whole or not at all.
  return Lock(h, kReadersByte, 2, kind == FileLock::kCreator);
}

uint16_t FileTakeWriterGate(kdx::FileHandle f) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kLock) != 0) return RM_STATUS_IO_ERROR;
  return LockPast(reinterpret_cast<HANDLE>(f), kWriterGate, true);
}

bool FileWriterBeside(kdx::FileHandle f) {
  HANDLE h = reinterpret_cast<HANDLE>(f);
  uint16_t st = Lock(h, kWriterGate, 1, false);
  if (st == RM_STATUS_OK) Unlock(h, kWriterGate, 1);
  return st != RM_STATUS_OK;
}

uint16_t FileRegisterReader(kdx::FileHandle f, uint64_t txnId) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kLock) != 0) return RM_STATUS_IO_ERROR;
  if (txnId >= kPublishedIds) return RM_STATUS_FILE_IN_USE;
  return LockPast(reinterpret_cast<HANDLE>(f), kPublishedIds + txnId, false);
}

void FileUnregisterReader(kdx::FileHandle f, uint64_t txnId) {
  Unlock(reinterpret_cast<HANDLE>(f), kPublishedIds + txnId, 1);
}

uint64_t FileOldestReader(kdx::FileHandle f, uint64_t below) {
  HANDLE h = reinterpret_cast<HANDLE>(f);
  // Halving: the lowest published id lies in [lo, hi) while that range
  // holds one.
  uint64_t lo = 0, hi = below < kPublishedIds ? below : kPublishedIds;
  int r = hi ? Held(h, kPublishedIds, hi) : 0;
  if (r <= 0) return r < 0 ? 0 : below;
  while (hi - lo > 1) {
    uint64_t mid = lo + (hi - lo) / 2;
    r = Held(h, kPublishedIds + lo, mid - lo);
    if (r < 0) return 0;
    if (r) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return lo;
}

bool FileIsAt(kdx::FileHandle f, const char* path) {
  HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  bool same = IdOf(reinterpret_cast<HANDLE>(f), &a) && IdOf(h, &b) && SameId(a, b);
  ::CloseHandle(h);
  return same;
}

bool SameFile(kdx::FileHandle x, kdx::FileHandle y) {
  BY_HANDLE_FILE_INFORMATION a, b;
  return IdOf(reinterpret_cast<HANDLE>(x), &a) && IdOf(reinterpret_cast<HANDLE>(y), &b) &&
         SameId(a, b);
}

kdx::FileHandle FileCreateExclusive(const char* path) {
  // CREATE_NEW fails on any existing name, a link included.
  if (kdx::IoFaultSystemError(kdx::IoKind::kCreate) != 0) return kdx::kNoFile;
  HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return h == INVALID_HANDLE_VALUE ? kdx::kNoFile : reinterpret_cast<kdx::FileHandle>(h);
}

uint16_t FileMove(const char* from, const char* to, kdx::FileHandle* target) {
  if (kdx::IoFaultSystemError(kdx::IoKind::kRename) != 0) return RM_STATUS_IO_ERROR;
  bool replace = *target != kdx::kNoFile;
  if (replace) {
    ::CloseHandle(reinterpret_cast<HANDLE>(*target));
    *target = kdx::kNoFile;
  }
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExA(from, to, flags)) return RM_STATUS_OK;
  switch (::GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return replace ? RM_STATUS_FILE_IN_USE : RM_STATUS_FILE_EXISTS;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return RM_STATUS_FILE_IN_USE;
    default:
      return RM_STATUS_IO_ERROR;
  }
}

bool SyncFolderOf(const char*) {
  // The rename is written through (MOVEFILE_WRITE_THROUGH): nothing to do
  // but what the fault seam asks.
  return kdx::IoFaultSystemError(kdx::IoKind::kSync) == 0;
}

uint16_t LastOpenStatus(bool creating) {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE:
      return RM_STATUS_FILE_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return creating ? RM_STATUS_READ_ONLY : RM_STATUS_FILE_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return RM_STATUS_OUT_OF_MEMORY;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return RM_STATUS_FILE_IN_USE;
    default:
      return RM_STATUS_IO_ERROR;
  }
}

uint64_t AddressSpaceMapLimit() {
  // Under a 2 GiB address space the DLLs split the free space: the largest
  // view found free there was 572 MiB; with 4 GiB, 1.8 GiB above 2 GiB.
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  bool large = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress) > 0x80000000u;
  return AddressSpaceLimit(sizeof(void*) >= 8, large);
}

uint64_t FileSizeLimit() { return UINT64_MAX; }

uint64_t DeviceRoom(kdx::FileHandle, const char* path) {
  // The free space of the volume of the file's folder.
  std::string folder(path);
  size_t slash = folder.find_last_of("\\/");
  folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
  ULARGE_INTEGER free;
  if (!::GetDiskFreeSpaceExA(folder.c_str(), &free, nullptr, nullptr)) return UINT64_MAX;
  return free.QuadPart;
}

namespace {

// Sets the file's end at `size`; the file pointer goes back to the start,
// where the storage library expects it. 0 or the Win32 error.
int SetLength(HANDLE h, uint64_t size) {
  LARGE_INTEGER end, start = {};
  end.QuadPart = static_cast<LONGLONG>(size);
  int rc = 0;
  if (!::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))
    rc = static_cast<int>(::GetLastError());
  ::SetFilePointerEx(h, start, nullptr, FILE_BEGIN);
  return rc;
}

}  // namespace

int FileReserve(kdx::FileHandle f, uint64_t, uint64_t size) {
  if (int e = kdx::IoFaultSystemError(kdx::IoKind::kSize)) return e;
  HANDLE h = reinterpret_cast<HANDLE>(f);
  LARGE_INTEGER now;
  if (!::GetFileSizeEx(h, &now)) return static_cast<int>(::GetLastError());
  if (static_cast<uint64_t>(now.QuadPart) >= size) return 0;
  // Extending a file allocates its clusters.
  return SetLength(h, size);
}

int FileTrim(kdx::FileHandle f, uint64_t size) {
  if (int e = kdx::IoFaultSystemError(kdx::IoKind::kSize)) return e;
  HANDLE h = reinterpret_cast<HANDLE>(f);
  LARGE_INTEGER now;
  if (!::GetFileSizeEx(h, &now)) return static_cast<int>(::GetLastError());
  if (static_cast<uint64_t>(now.QuadPart) <= size) return 0;
  return SetLength(h, size);
}

uint16_t GrowthStatus(int error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return RM_STATUS_DISK_FULL;
    case ERROR_FILE_TOO_LARGE:
      return RM_STATUS_RECORD_LIMIT;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return RM_STATUS_OUT_OF_MEMORY;
    default:
      return RM_STATUS_IO_ERROR;
  }
}

const void* MapBase(const void* p) {
  MEMORY_BASIC_INFORMATION info;
  if (::VirtualQuery(p, &info, sizeof info) == 0 || info.Type != MEM_MAPPED) return nullptr;
  return info.AllocationBase;
}

bool SecureRandom(uint8_t* out, size_t n) {
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(n),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool DeriveKey(const uint8_t* secret, size_t secretLength, const uint8_t* salt,
               size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  NTSTATUS st = ::BCryptDeriveKeyPBKDF2(alg, const_cast<PUCHAR>(secret),
                                        static_cast<ULONG>(secretLength), const_cast<PUCHAR>(salt),
                                        static_cast<ULONG>(saltLength), iterations, out,
                                        static_cast<ULONG>(outLength), 0);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  return BCRYPT_SUCCESS(st);
}

}  // namespace rm
