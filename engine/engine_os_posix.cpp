// POSIX and libcrypto side of engine_os.h.
#include <limits.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/engine_os.h"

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

bool FileTruncate(kdx::FileHandle f, int64_t size) {
  return ::ftruncate(static_cast<int>(f), static_cast<off_t>(size)) == 0;
}

bool FileTryLock(kdx::FileHandle f, bool exclusive) {
  return ::flock(static_cast<int>(f), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

void* AllocateLarge(size_t n) {
  const size_t kLargePage = size_t(2) << 20;
  size_t size = (n + kLargePage - 1) / kLargePage * kLargePage;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  ::madvise(p, size, MADV_HUGEPAGE);
#endif
  return p;
}

void FreeLarge(void* p, size_t n) {
  const size_t kLargePage = size_t(2) << 20;
  if (p) ::munmap(p, (n + kLargePage - 1) / kLargePage * kLargePage);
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
