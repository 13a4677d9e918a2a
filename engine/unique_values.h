// The values a unique key holds during a bulk build (data_file_bulk.cpp),
// for the duplicate answer at each insert while its entries wait in a
// spool: an open-addressing table of 8-byte slots, a 32-bit fingerprint of
// the value's hash and the position of the record that holds it. A
// fingerprint that matches is only a candidate: the caller compares the
// whole value with the record the slot names. A slot may name a position
// that an undone batch left behind; the comparison with what that
// position holds now keeps the answer right.
#ifndef RM_ENGINE_UNIQUE_VALUES_H_
#define RM_ENGINE_UNIQUE_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rm {

class UniqueValues {
 public:
  // The 64-bit hash of a value.
  static uint64_t Hash(const uint8_t* p, size_t n);

  // Room for one more value within `bound` bytes of table; false when the
  // table would have to grow past it or its memory cannot be had.
  bool Reserve(size_t bound);
  size_t bytes() const { return slots_.size() * sizeof(uint64_t); }

  // Calls same(position) for each slot whose fingerprint matches, until
  // it returns nonzero, which Find returns (0 when none did). `same`
  // returns 1 for the same value, 0 for another, or a status of its own.
  template <typename Same>
  int Find(uint64_t hash, Same same) const {
    if (slots_.empty()) return 0;
    uint32_t fp = Fingerprint(hash);
    for (size_t i = fp & mask_;; i = (i + 1) & mask_) {
      uint64_t s = slots_[i];
      uint32_t pos = static_cast<uint32_t>(s);
      if (pos == 0) return 0;
      if (static_cast<uint32_t>(s >> 32) == fp) {
        int r = same(pos);
        if (r != 0) return r;
      }
    }
  }
  // After Reserve.
  void Insert(uint64_t hash, uint32_t position);
  void Clear();

 private:
  static uint32_t Fingerprint(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
  bool Place(uint64_t slot);

  std::vector<uint64_t> slots_;  // fingerprint << 32 | position; position 0: empty
  size_t mask_ = 0;
  size_t used_ = 0;
  bool lost_ = false;  // a value found no slot
};

}  // namespace rm

#endif  // RM_ENGINE_UNIQUE_VALUES_H_
