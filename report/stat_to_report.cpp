// KDXStatToReport: writes a whole-file statistics buffer as a text report.
#include "frame/bytes.h"
#include "frame/check.h"
#include "frame/operations.h"

namespace kdx {

uint16_t StatToReport(const void* statBuffer, const char* dataFileName,
                      const char* reportFileName, int32_t* status) {
  (void)dataFileName;
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  if (CheckPointer(statBuffer, 0, kAccessRead) != 0)
    return Fail(status, KDX_FAILED, KDX_D_STAT_POINTER);
  if (reportFileName == nullptr) return Fail(status, KDX_FAILED, KDX_D_REPORT_NAME);
  if (GetU8(statBuffer, KDX_FS_KEY_COUNT) > KDX_MAX_KEYS)
    return Fail(status, KDX_FAILED, KDX_D_TOO_MANY);
  return Fail(status, KDX_FAILED, KDX_D_INTERNAL);  // report body not built yet
}

}  // namespace kdx
