// What the engine needs from the system beyond frame/platform.h: a file's
// identity within the process, truncation, random bytes and the owner-name
// key derivation (PBKDF2-HMAC-SHA256). engine_os_posix.cpp uses POSIX and
// OpenSSL's libcrypto; engine_os_win32.cpp uses Win32 and CNG (bcrypt).
// Both derive identical keys, so files move between the builds.
#ifndef RM_ENGINE_ENGINE_OS_H_
#define RM_ENGINE_ENGINE_OS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/platform.h"

namespace rm {

// A name under which the process sees one file whatever path spelling led
// to it (absolute, links resolved; case folded where names ignore case).
std::string FileIdentity(const char* path);

// Cuts an open file to `size` bytes.
bool FileTruncate(kdx::FileHandle f, int64_t size);

// Takes a lock on an open file that other processes' opens respect:
// exclusive for a writer, shared for a reader; false at once when another
// open holds a conflicting one. It lasts until the file is closed.
bool FileTryLock(kdx::FileHandle f, bool exclusive);

// Fills `out` with bytes from the system's secure random source.
bool SecureRandom(uint8_t* out, size_t n);

// Large zero-filled blocks for record bytes and tables, placed so the
// system can back them with large pages where it offers them (reads in key
// order jump about these blocks). Null on failure.
void* AllocateLarge(size_t n);
void FreeLarge(void* p, size_t n);

// PBKDF2 with HMAC-SHA256: `outLength` bytes derived from the secret.
bool DeriveKey(const uint8_t* secret, size_t secretLength, const uint8_t* salt,
               size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength);

}  // namespace rm

#endif  // RM_ENGINE_ENGINE_OS_H_
