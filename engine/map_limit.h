// The map limit of a data file: the most the engine lets a file grow to in
// a process of each kind, the variable that lowers it for tests, and the
// reserve kept under it for the commit of the batch that stops there. The
// engine grows its files by it; a host reads it to tell a file at its map
// limit from the other causes of status 54.
#ifndef RM_ENGINE_MAP_LIMIT_H_
#define RM_ENGINE_MAP_LIMIT_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace rm {

constexpr uint64_t kMiB = uint64_t(1) << 20;
// A 32-bit process without large addresses (2 GiB of address space), and
// one whose address space reaches past 2 GiB.
constexpr uint64_t kSmallAddressMapLimit = 512 * kMiB;
constexpr uint64_t kLargeAddressMapLimit = 1536 * kMiB;

// The limit of a process by its pointer width and address space: what it
// can map again at any later open (engine/README.md, "Map size and the
// 32-bit limit").
inline uint64_t AddressSpaceLimit(bool wide, bool largeAddresses) {
  if (wide) return uint64_t(1) << 40;
  return largeAddresses ? kLargeAddressMapLimit : kSmallAddressMapLimit;
}

// `limit`, or the number the environment variable `name` holds when it
// starts with a decimal number from 1 to below `limit`.
inline uint64_t LoweredByEnv(const char* name, uint64_t limit) {
  if (const char* v = std::getenv(name)) {
    uint64_t n = 0;
    for (; *v >= '0' && *v <= '9' && n < limit; ++v) n = n * 10 + static_cast<uint64_t>(*v - '0');
    if (n && n < limit) limit = n;
  }
  return limit;
}

// The variable that lowers the map limit, for tests.
constexpr const char* kMapLimitVariable = "RMAPI32_MAP_LIMIT";

// Batches grow the map up to this; the rest of the limit is kept for the
// commit of the batch that stopped there (its free-page list).
inline uint64_t OpsCap(uint64_t limit) {
  uint64_t reserve = std::min<uint64_t>(std::max<uint64_t>(limit / 16, kMiB), limit / 2);
  return limit - reserve;
}

}  // namespace rm

#endif  // RM_ENGINE_MAP_LIMIT_H_
