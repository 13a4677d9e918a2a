// The one way the library reaches the record manager. RecordManagerCall
// widens the 16-bit length into the engine's 32-bit length and back, always
// passes key length 255, and passes the key number as one byte.
#ifndef KDX_RECMGR_RECMGR_H_
#define KDX_RECMGR_RECMGR_H_

#include <cstddef>
#include <cstdint>

#include "rmapi32.h"

namespace kdx {

constexpr size_t kPositionBlockSize = 128;
constexpr size_t kKeyBufferSize = 256;

// Operation codes the library issues.
enum RecordManagerOp : uint16_t {
  kOpOpen = 0,
  kOpClose = 1,
  kOpInsert = 2,
  kOpGetNext = 6,
  kOpGetFirst = 12,
  kOpCreate = 14,
  kOpStat = 15,
  kOpGetPosition = 22,
  kOpGetDirect = 23,
  kOpStepNext = 24,
  kOpStepFirst = 33,
  kOpAppend = 53,
};

// Statuses the library acts on.
enum RecordManagerStatus : uint16_t {
  kRmOk = 0,
  kRmDuplicateKey = 5,
  kRmEndOfFile = 9,
  kRmRecordTooLong = 22,
  kRmPageSizeRefused26 = 26,
  kRmPageSizeRefused28 = 28,
  kRmPageSizeRefused29 = 29,
  kRmProbeAccepted = 97,
  kRmNoBytesLeft = 103,
};

// `length` may be null (0 is passed and nothing is written back).
uint16_t RecordManagerCall(uint16_t operation, void* positionBlock, void* dataBuffer,
                           uint16_t* length, void* keyBuffer, int8_t keyNumber);

// The engine's other two entries: imported and wrapped, never called by an
// operation.
uint32_t RecordManagerVersion();
uint16_t RecordManagerStop();

// The engine entry in use. Tests substitute a scripted engine; null restores
// the imported one.
using RmCallEntry = uint16_t(RM_API*)(uint16_t, void*, void*, uint32_t*, void*, uint8_t, uint8_t);
void SetRecordManagerEntry(RmCallEntry entry);

}  // namespace kdx

#endif  // KDX_RECMGR_RECMGR_H_
