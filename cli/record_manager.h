// How kdxutil's commands reach the record manager: the call entry (which
// tests can replace with a scripted one) and the sizes of the buffers they
// own. The operation codes are the engine's own (rm_status.h).
#ifndef KDX_CLI_RECORD_MANAGER_H_
#define KDX_CLI_RECORD_MANAGER_H_

#include <cstddef>
#include <cstdint>

#include "rm_status.h"
#include "rmapi32.h"

namespace kdxutil {

constexpr size_t kOwnerAreaSize = 9;  // owner name and its zero, ahead of the layout in a create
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
