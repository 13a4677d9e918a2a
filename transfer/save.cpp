// KDXSave: writes every record of a data file to a sequential file.
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/progress.h"

namespace kdx {

uint16_t Save(const char* dataFileName, const char* seqFileName, const char* indexFileName,
              uint32_t keyNumberSlot, const char* ownerName, const char* indexOwnerName,
              uint32_t intervalSlot, int32_t* status, ProgressCallback callback,
              uint32_t userValue) {
  (void)callback;
  (void)userValue;
  uint16_t interval = EffectiveInterval(intervalSlot, true);
  (void)interval;
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  int16_t keyNumber = static_cast<int16_t>(keyNumberSlot & 0xFFFF);
  if (!RequiredNameFits(dataFileName, KDX_MAX_FILE_NAME) || seqFileName == nullptr ||
      !OptionalNameFits(indexFileName, KDX_MAX_FILE_NAME) ||
      !OptionalNameFits(ownerName, KDX_MAX_OWNER_NAME) ||
      !OptionalNameFits(indexOwnerName, KDX_MAX_OWNER_NAME) ||
      (indexFileName == nullptr && (keyNumber < -1 || keyNumber > 118)))
    return Fail(status, KDX_FAILED, KDX_D_ARGUMENT);
  return Fail(status, KDX_FAILED, KDX_D_INTERNAL);  // save body not built yet
}

}  // namespace kdx
