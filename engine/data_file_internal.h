// What the files that implement DataFile (data_file*.cpp) share and the
// rest of the engine does not use: LMDB value views, page rounding, the
// growth step and its bound, the map limits (from map_limit.h), the
// variables that lower limits for tests, the check that LMDB's flags of the
// key databases are the ones file_format.h states, and the status that
// sends an open round again.
#ifndef RM_ENGINE_DATA_FILE_INTERNAL_H_
#define RM_ENGINE_DATA_FILE_INTERNAL_H_

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/file_format.h"
#include "engine/map_limit.h"

namespace rm {
namespace data_file_internal {

constexpr uint64_t kGrowStep = 64u << 10;
constexpr uint64_t kMinAhead = 1u << 20;  // room ahead for the first batch of an open
constexpr uint64_t kGrowBound = 256u << 20;  // the most the map grows ahead in one step
constexpr uint16_t kRetryOpen = 0xFFFF;  // the path now names another file: open again

inline uint64_t RoundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

inline MDB_val Val(const void* p, size_t n) {
  MDB_val v;
  v.mv_size = n;
  v.mv_data = const_cast<void*>(p);
  return v;
}

static_assert((MDB_DUPSORT | MDB_DUPFIXED) == (kDbDuplicates | kDupFixed),
              "the key databases' flags as file_format.h states them");

using rm::LoweredByEnv;
using rm::OpsCap;

// data_file_map.cpp: the map limit of this process.
uint64_t MapLimit();

}  // namespace data_file_internal
}  // namespace rm

#endif  // RM_ENGINE_DATA_FILE_INTERNAL_H_
