// The one way the library reaches the record manager. RecordManagerCall
// widens the 16-bit length into the engine's 32-bit length and back, always
// passes key length 255, and passes the key number as one byte. Operation
// codes, statuses, buffer sizes and descriptor layouts are the protocol's
// (rm_status.h).
#ifndef KDX_RECMGR_RECMGR_H_
#define KDX_RECMGR_RECMGR_H_

#include <cstddef>
#include <cstdint>

#include "rm_status.h"
#include "rmapi32.h"

namespace kdx {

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
