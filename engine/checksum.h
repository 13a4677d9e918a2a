// CRC-32 (the IEEE polynomial, reflected) of the data file's meta records,
// record values and chunks, computed the same way on every platform.
#ifndef RM_ENGINE_CHECKSUM_H_
#define RM_ENGINE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace rm {

// Continues a CRC: start with crc = 0.
uint32_t Crc32(uint32_t crc, const void* data, size_t n);

}  // namespace rm

#endif  // RM_ENGINE_CHECKSUM_H_
