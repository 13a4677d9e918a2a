// CRC-32, eight bytes per step through eight tables built at first use.
#include "engine/checksum.h"

namespace rm {

namespace {

// Crc32 takes the shared tables from T and folds whole eight-byte blocks, then the last zero to
// seven bytes singly, so data split across chained calls gives the same result.
struct Tables {
  uint32_t t[8][256];
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // t[s][i] is byte i's effect after s more zero bytes, so t[0] must be complete first.
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t n) {
  const Tables& tb = T();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Undoes the previous call's final inversion; with n = 0 crc comes back unchanged.
  crc = ~crc;
  while (n >= 8) {
    // Assembled low byte first, whatever the machine's byte order or p's alignment.
    uint32_t a = crc ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    // p[0] has seven bytes after it in the block, hence t[7]; p[7] has none, hence t[0].
    crc = tb.t[7][a & 0xFF] ^ tb.t[6][(a >> 8) & 0xFF] ^ tb.t[5][(a >> 16) & 0xFF] ^
          tb.t[4][a >> 24] ^ tb.t[3][p[4]] ^ tb.t[2][p[5]] ^ tb.t[1][p[6]] ^ tb.t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) crc = tb.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace rm
