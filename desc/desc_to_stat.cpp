// KDXDescToStat: reads a description file into a statistics buffer.
#include "frame/check.h"
#include "frame/operations.h"

namespace kdx {

uint16_t DescToStat(void* statBuffer, char* commentText, void* acsSources, const char* fileName,
                    uint32_t layoutType, int16_t* errorSegment, int32_t* status) {
  (void)acsSources;
  (void)errorSegment;
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  if (CheckPointer(statBuffer, 0, kAccessRead) != 0)
    return Fail(status, KDX_FAILED, KDX_D_STAT_POINTER);
  if (commentText != nullptr &&
      CheckPointer(commentText, KDX_COMMENT_BUFFER_SIZE, kAccessWrite) != 0)
    return Fail(status, KDX_FAILED, KDX_D_COMMENT_POINTER);
  if (CheckedLength(fileName, kAccessWrite, nullptr) != 0)
    return Fail(status, KDX_FAILED, KDX_D_DESC_NAME_POINTER);
  uint16_t layout = static_cast<uint16_t>(layoutType & 0xFFFF);
  if (layout != KDX_LAYOUT_FILE && layout != KDX_LAYOUT_KEY)
    return Fail(status, KDX_FAILED, KDX_D_LAYOUT_TYPE);
  return Fail(status, KDX_FAILED, KDX_D_INTERNAL);  // reader body not built yet
}

}  // namespace kdx
