// The engine's exported call entries. Placeholder until the engine lands:
// every operation is refused with the "invalid operation" status.
#include "rmapi32.h"

extern "C" {

uint16_t RM_API RmCall(uint16_t, void*, void*, uint32_t*, void*, uint8_t, uint8_t) { return 1; }

uint32_t RM_API RmCall2(void) { return 0x0100; }

uint16_t RM_API RmCall3(void) { return 0; }

}  // extern "C"
