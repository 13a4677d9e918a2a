// The six operations as the exported entry points call them. Each one
// validates its arguments in its own documented order, then runs its body;
// all return the 16-bit result and store the detail through `status`.
// Slots that carry 16-bit values are passed whole; each operation reads
// only their low 16 bits.
#ifndef KDX_FRAME_OPERATIONS_H_
#define KDX_FRAME_OPERATIONS_H_

#include <cstdint>

#include "kdxut32.h"

namespace kdx {

uint16_t StatToReport(const void* statBuffer, const char* dataFileName,
                      const char* reportFileName, int32_t* status);

uint16_t DescToStat(void* statBuffer, char* commentText, void* acsSources, const char* fileName,
                    uint32_t layoutType, int16_t* errorSegment, int32_t* status);

uint16_t Save(const char* dataFileName, const char* seqFileName, const char* indexFileName,
              uint32_t keyNumber, const char* ownerName, const char* indexOwnerName,
              uint32_t interval, int32_t* status, ProgressCallback callback, uint32_t userValue);

uint16_t Load(const char* seqFileName, const char* dataFileName, const char* ownerName,
              uint32_t interval, int32_t* status, ProgressCallback callback, uint32_t userValue);

uint16_t Copy(const char* sourceFileName, const char* targetFileName,
              const char* sourceOwnerName, const char* targetOwnerName, uint32_t keyNumber,
              uint32_t interval, int32_t* status, ProgressCallback callback, uint32_t userValue);

uint16_t Index(const char* dataFileName, const char* indexFileName, const void* keySegments,
               const char* ownerName, uint32_t interval, int32_t* status,
               ProgressCallback callback, uint32_t userValue);

// Stores `detail` and returns `result`: the common exit of a failed check.
inline uint16_t Fail(int32_t* status, uint16_t result, int32_t detail) {
  *status = detail;
  return result;
}

}  // namespace kdx

#endif  // KDX_FRAME_OPERATIONS_H_
