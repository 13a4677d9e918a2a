// Win32 and CNG side of engine_os.h.
#include <windows.h>
#include <bcrypt.h>

#include "engine/engine_os.h"

namespace rm {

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

bool FileTruncate(kdx::FileHandle f, int64_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(f);
  LARGE_INTEGER at;
  at.QuadPart = size;
  return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}

bool FileTryLock(kdx::FileHandle f, bool exclusive) {
  // One byte far past any end of file: it keeps other engines out without
  // blocking reads or writes of the data itself.
  OVERLAPPED at = {};
  at.Offset = 0;
  at.OffsetHigh = 0x7FFFFFFF;
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(reinterpret_cast<HANDLE>(f), flags, 0, 1, 0, &at) != 0;
}

void* AllocateLarge(size_t n) {
  return ::VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeLarge(void* p, size_t) {
  if (p) ::VirtualFree(p, 0, MEM_RELEASE);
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
