// Owner-name seals: derivation through engine_os.h, constant-time compare.
#include "engine/owner.h"

#include "engine/engine_os.h"

namespace rm {

size_t ReadOwnerArea(const void* area, uint32_t length, uint8_t name[kOwnerAreaSize]) {
  if (!area) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(area);
  size_t limit = length < kOwnerAreaSize ? length : kOwnerAreaSize;
  size_t n = 0;
  // The limit is tested before the byte is read; no zero is written to `name`, so only the
  // returned count marks its end.
  while (n < limit && p[n] != 0) {
    name[n] = p[n];
    ++n;
  }
  return n;
}

bool SealOwner(const uint8_t* name, size_t length, OwnerSeal* seal) {
  seal->present = true;
  seal->iterations = kSealIterations;
  if (!SecureRandom(seal->salt, kSaltSize)) return false;
  // Derives with the count stored in the seal, which OwnerMatches reads back.
  return DeriveKey(name, length, seal->salt, kSaltSize, seal->iterations, seal->key,
                   kSealKeySize);
}

bool OwnerMatches(const OwnerSeal& seal, const uint8_t* name, size_t length) {
  if (!seal.present) return true;
  // A sealed file refuses an empty name without deriving anything.
  if (length == 0 || length > kMaxOwnerName) return false;
  uint8_t key[kSealKeySize];
  if (!DeriveKey(name, length, seal.salt, kSaltSize, seal.iterations, key, kSealKeySize))
    return false;
  volatile uint8_t diff = 0;
  // No early exit: 0x41 against 0x43 leaves 0x02 in `diff`, and later equal bytes cannot clear it.
  for (size_t i = 0; i < kSealKeySize; ++i) diff = static_cast<uint8_t>(diff | (key[i] ^ seal.key[i]));
  Wipe(key, sizeof key);
  return diff == 0;
}

void Wipe(void* p, size_t n) {
  // Volatile stores cannot be dropped as dead writes.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace rm
