// Little-endian field access for packed byte buffers. Every fixed-layout
// field (statistics buffer, descriptors, sequential prefixes, engine pages)
// is read and written through these helpers at a named offset, one byte at
// a time, so the layout never depends on host alignment or struct packing.
#ifndef KDX_FRAME_BYTES_H_
#define KDX_FRAME_BYTES_H_

#include <cstddef>
#include <cstdint>

namespace kdx {

inline uint8_t GetU8(const void* base, size_t off) {
  return static_cast<const uint8_t*>(base)[off];
}

inline uint16_t GetU16(const void* base, size_t off) {
  const uint8_t* p = static_cast<const uint8_t*>(base) + off;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline int16_t GetI16(const void* base, size_t off) {
  return static_cast<int16_t>(GetU16(base, off));
}

inline uint32_t GetU32(const void* base, size_t off) {
  const uint8_t* p = static_cast<const uint8_t*>(base) + off;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t GetU64(const void* base, size_t off) {
  return static_cast<uint64_t>(GetU32(base, off)) |
         (static_cast<uint64_t>(GetU32(base, off + 4)) << 32);
}

inline void PutU8(void* base, size_t off, uint8_t v) { static_cast<uint8_t*>(base)[off] = v; }

inline void PutU16(void* base, size_t off, uint16_t v) {
  uint8_t* p = static_cast<uint8_t*>(base) + off;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(void* base, size_t off, uint32_t v) {
  uint8_t* p = static_cast<uint8_t*>(base) + off;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline void PutU64(void* base, size_t off, uint64_t v) {
  PutU32(base, off, static_cast<uint32_t>(v));
  PutU32(base, off + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace kdx

#endif  // KDX_FRAME_BYTES_H_
