// KDXIndex: builds an external index file over a caller-described key.
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/progress.h"

namespace kdx {

uint16_t Index(const char* dataFileName, const char* indexFileName, const void* keySegments,
               const char* ownerName, uint32_t intervalSlot, int32_t* status,
               ProgressCallback callback, uint32_t userValue) {
  (void)ownerName;
  (void)callback;
  (void)userValue;
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  *status = 0;
  if (CheckedLength(dataFileName, kAccessRead, nullptr) != 0)
    return Fail(status, KDX_FAILED, KDX_D_FIRST_NAME);
  if (CheckedLength(indexFileName, kAccessRead, nullptr) != 0)
    return Fail(status, KDX_FAILED, KDX_D_SECOND_NAME);
  if (CheckPointer(keySegments, 0, kAccessReadWrite) != 0)
    return Fail(status, KDX_FAILED, KDX_D_NO_KEY_SEGMENTS);
  uint16_t interval = EffectiveInterval(intervalSlot, false);
  (void)interval;
  return Fail(status, KDX_FAILED, KDX_D_INTERNAL);  // index body not built yet
}

}  // namespace kdx
