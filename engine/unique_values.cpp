// The unique values of a bulk build: hashing, growth and insertion.
#include "engine/unique_values.h"

#include <new>

namespace rm {

namespace {
constexpr size_t kFirstSlots = 1u << 12;
}  // namespace

uint64_t UniqueValues::Hash(const uint8_t* p, size_t n) {
  // FNV-1a over the bytes, then a final mix so that every bit of the value
  // reaches the fingerprint's bits.
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

bool UniqueValues::Place(uint64_t slot) {
  // The home slot comes from the fingerprint, so that a larger table is
  // filled again from the slots alone. A slot that is there already (a
  // batch done again puts its values again) stays one.
  for (size_t i = (slot >> 32) & mask_;; i = (i + 1) & mask_) {
    if (slots_[i] == slot) return false;
    if (static_cast<uint32_t>(slots_[i]) == 0) {
      slots_[i] = slot;
      return true;
    }
  }
}

bool UniqueValues::Reserve(size_t bound) {
  if (lost_) return false;
  // At most 7 slots in 10 used: probes stay short.
  if (!slots_.empty() && (used_ + 1) * 10 <= slots_.size() * 7) return true;
  size_t size = slots_.empty() ? kFirstSlots : slots_.size() * 2;
  // The fingerprint gives at most 32 bits of home slot.
  if (size > bound / sizeof(uint64_t) || size > (size_t{1} << 31)) return false;
  std::vector<uint64_t> old;
  try {
    std::vector<uint64_t> grown(size, 0);
    old.swap(slots_);
    slots_.swap(grown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  mask_ = size - 1;
  for (uint64_t s : old)
    if (static_cast<uint32_t>(s) != 0) Place(s);
  return true;
}

void UniqueValues::Insert(uint64_t hash, uint32_t position) {
  // Never the last free slot: a probe ends at a free one. (Reserve keeps
  // 3 in 10 free; should a value not find room, the next Reserve fails,
  // and the key is built before any other insert asks it.)
  if (used_ + 1 >= slots_.size()) {
    lost_ = true;
    return;
  }
  if (Place(static_cast<uint64_t>(Fingerprint(hash)) << 32 | position)) ++used_;
}

void UniqueValues::Clear() {
  std::vector<uint64_t>().swap(slots_);
  mask_ = 0;
  used_ = 0;
  lost_ = false;
}

}  // namespace rm
