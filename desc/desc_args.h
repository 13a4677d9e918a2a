// The argument checks that the description reader and the description
// writer share: the description file name and the layout type.
#ifndef KDX_DESC_DESC_ARGS_H_
#define KDX_DESC_DESC_ARGS_H_

#include <cstdint>

#include "frame/check.h"
#include "kdxut32.h"

namespace kdx {

// 4029 when the file name fails its check, else 4027 when the layout type
// (the low 16 bits of its slot) is neither 1 nor 2; else 0 with *layout set.
inline int32_t CheckDescNameAndLayout(const char* fileName, uint32_t layoutType,
                                      uint16_t* layout) {
  if (CheckedLength(fileName, kAccessWrite, nullptr) != 0) return KDX_D_DESC_NAME_POINTER;
  *layout = static_cast<uint16_t>(layoutType & 0xFFFF);
  if (*layout != KDX_LAYOUT_FILE && *layout != KDX_LAYOUT_KEY) return KDX_D_LAYOUT_TYPE;
  return 0;
}

}  // namespace kdx

#endif  // KDX_DESC_DESC_ARGS_H_
