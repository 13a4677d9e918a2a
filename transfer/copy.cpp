// KDXCopy: inserts every record of one data file into another.
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/progress.h"

namespace kdx {

uint16_t Copy(const char* sourceFileName, const char* targetFileName,
              const char* sourceOwnerName, const char* targetOwnerName, uint32_t keyNumberSlot,
              uint32_t intervalSlot, int32_t* status, ProgressCallback callback,
              uint32_t userValue) {
  (void)keyNumberSlot;
  (void)callback;
  (void)userValue;
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  *status = 0;
  if (CheckedLength(sourceFileName, kAccessRead, nullptr) != 0)
    return Fail(status, KDX_FAILED, KDX_D_FIRST_NAME);
  if (CheckedLength(targetFileName, kAccessRead, nullptr) != 0)
    return Fail(status, KDX_FAILED, KDX_D_SECOND_NAME);
  if (!OptionalNameFits(sourceOwnerName, KDX_MAX_OWNER_NAME) ||
      !OptionalNameFits(targetOwnerName, KDX_MAX_OWNER_NAME))
    return Fail(status, KDX_FAILED, KDX_D_OWNER_TOO_LONG);
  uint16_t interval = EffectiveInterval(intervalSlot, true);
  (void)interval;
  return Fail(status, KDX_FAILED, KDX_D_INTERNAL);  // copy body not built yet
}

}  // namespace kdx
