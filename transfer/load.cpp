// KDXLoad: inserts every record of a sequential file into a data file.
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/progress.h"

namespace kdx {

uint16_t Load(const char* seqFileName, const char* dataFileName, const char* ownerName,
              uint32_t intervalSlot, int32_t* status, ProgressCallback callback,
              uint32_t userValue) {
  (void)callback;
  (void)userValue;
  uint16_t interval = EffectiveInterval(intervalSlot, true);
  (void)interval;
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  if (!RequiredNameFits(dataFileName, KDX_MAX_FILE_NAME) || seqFileName == nullptr ||
      !OptionalNameFits(ownerName, KDX_MAX_OWNER_NAME))
    return Fail(status, KDX_FAILED, KDX_D_ARGUMENT);
  return Fail(status, KDX_FAILED, KDX_D_INTERNAL);  // load body not built yet
}

}  // namespace kdx
