// The whole-file layout of a one-key description, for its report.
#include "cli/key_layout.h"

#include <algorithm>

#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

// Walks the key's segments up to the first without KDX_KF_SEGMENTED, then copies them behind a
// zeroed file spec that declares one key. The same walk finds the record length and whether an ACS
// definition has to be copied too.
bool KeyToFileLayout(const std::vector<uint8_t>& key, std::vector<uint8_t>* file) {
  file->assign(KDX_STAT_BUFFER_SIZE, 0);
  size_t segments = 0;
  bool alternate = false, ended = false;
  unsigned end = 0;
  while (segments < KDX_MAX_SEGMENTS && !ended) {
    const uint8_t* seg = key.data() + KDX_SEGMENT_SPEC_SIZE * segments;
    unsigned flags = kdx::GetU16(seg, KDX_SS_KEY_FLAGS);
    unsigned position = kdx::GetU16(seg, KDX_SS_POSITION);
    unsigned length = kdx::GetU16(seg, KDX_SS_LENGTH);
    // Position 5 with length 4 ends at byte 8. Comparing with end + 1 avoids subtracting from a
    // sum of 0, which would wrap.
    if (position + length > end + 1) end = position + length - 1;
    alternate = alternate || (flags & KDX_KF_ALTERNATE) != 0;
    ended = (flags & KDX_KF_SEGMENTED) == 0;
    ++segments;
  }
  if (!ended) return false;
  uint8_t* f = file->data();
  kdx::PutU16(f, KDX_FS_RECORD_LENGTH, static_cast<uint16_t>(end > 0xFFFF ? 0xFFFF : end));
  kdx::PutU8(f, KDX_FS_KEY_COUNT, 1);
  // One ACS definition is copied, however many segments ask for it.
  size_t bytes = KDX_SEGMENT_SPEC_SIZE * segments + (alternate ? KDX_ACS_SIZE : 0);
  std::copy(key.begin(), key.begin() + static_cast<long>(bytes), file->begin() + KDX_FILE_SPEC_SIZE);
  return true;
}

}  // namespace kdxutil
