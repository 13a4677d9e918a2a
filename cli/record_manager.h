// How kdxutil's commands reach the record manager: the call entry (which
// tests can replace with a scripted one), the operation codes the commands
// issue and the sizes of the buffers they own.
#ifndef KDX_CLI_RECORD_MANAGER_H_
#define KDX_CLI_RECORD_MANAGER_H_

#include <cstddef>
#include <cstdint>

#include "rmapi32.h"

namespace kdxutil {

constexpr uint16_t kOpOpen = 0;
constexpr uint16_t kOpClose = 1;
constexpr uint16_t kOpCreate = 14;
constexpr uint16_t kOpStat = 15;
constexpr uint16_t kOpCreateOwned = 90;  // create with an owner name: 9-byte owner area, then the layout
constexpr size_t kOwnerAreaSize = 9;
constexpr size_t kPositionBlockSize = 128;
constexpr size_t kKeyBufferSize = 256;
constexpr uint8_t kKeyLength = 255;  // always passed as the key length

using EngineEntry = uint16_t(RM_API*)(uint16_t, void*, void*, uint32_t*, void*, uint8_t, uint8_t);

// The entry every command calls: RmCall unless replaced.
EngineEntry Engine();
// Replaces the entry; null restores RmCall.
void SetEngineEntry(EngineEntry entry);

}  // namespace kdxutil

#endif  // KDX_CLI_RECORD_MANAGER_H_
