// Owner names of data files. A file keeps only a seal of its owner name: a
// random salt, an iteration count and the PBKDF2-HMAC-SHA256 key derived
// from the name. Names are compared by deriving again and comparing the
// keys in constant time; the name itself is never stored, logged or kept
// after the call (local copies are wiped).
#ifndef RM_ENGINE_OWNER_H_
#define RM_ENGINE_OWNER_H_

#include <cstddef>
#include <cstdint>

#include "engine/rm_status.h"

namespace rm {

constexpr size_t kOwnerAreaSize = RM_OWNER_AREA_SIZE;  // at most this many bytes are read
constexpr size_t kMaxOwnerName = RM_MAX_OWNER_NAME;
constexpr size_t kSaltSize = 16;
constexpr size_t kSealKeySize = 32;
constexpr uint32_t kSealIterations = 100000;

struct OwnerSeal {
  bool present = false;
  uint32_t iterations = 0;
  uint8_t salt[kSaltSize] = {};
  uint8_t key[kSealKeySize] = {};
};

// The name in an owner area: the bytes before the first zero, reading at
// most min(length, 9) bytes; `name` gets up to 9 bytes. A null area or a
// length of 0 is an empty name.
size_t ReadOwnerArea(const void* area, uint32_t length, uint8_t name[kOwnerAreaSize]);

// Seals a name (1 to 8 bytes) with a fresh salt. False when the system's
// random source or key derivation fails.
bool SealOwner(const uint8_t* name, size_t length, OwnerSeal* seal);

// True when `name` opens a file with this seal: always for a file without
// an owner; otherwise the name must derive the sealed key.
bool OwnerMatches(const OwnerSeal& seal, const uint8_t* name, size_t length);

// Overwrites memory that held a name, in a way the compiler keeps.
void Wipe(void* p, size_t n);

}  // namespace rm

#endif  // RM_ENGINE_OWNER_H_
