// The record manager's entries for the fuzz targets, which do not link the
// real engine: the library reaches it through a replaceable entry, and the
// targets install the scriptable test engine or call no operation that
// reaches it.
#include "rmapi32.h"

extern "C" {
uint16_t RM_API RmCall(uint16_t, void*, void*, uint32_t*, void*, uint8_t, uint8_t) { return 1; }
uint32_t RM_API RmCall2(void) { return 0; }
uint16_t RM_API RmCall3(void) { return 0; }
uint16_t RM_API RmCheck(const char*, const void*, uint32_t, uint32_t, RmCheckFindingSink,
                        RmCheckRecordSink, void*, RmCheckSummary*, uint32_t) {
  return 1;
}
}
