// RecordManagerCall and the wrappers of the engine's other entries.
#include "recmgr/recmgr.h"

#include <atomic>

namespace kdx {

namespace {
// Holds the engine entry that RecordManagerCall loads afresh for each call, so a replacement set
// through SetRecordManagerEntry applies from the next call on; the version and stop wrappers
// bypass it.
std::atomic<RmCallEntry> g_entry{&RmCall};
}  // namespace

void SetRecordManagerEntry(RmCallEntry entry) { g_entry = entry ? entry : &RmCall; }

uint16_t RecordManagerCall(uint16_t operation, void* positionBlock, void* dataBuffer,
                           uint16_t* length, void* keyBuffer, int8_t keyNumber) {
  uint32_t wide = length ? *length : 0;
  // The cast turns key number -1 into 255.
  uint16_t status = g_entry.load()(operation, positionBlock, dataBuffer, &wide, keyBuffer,
                                   RM_KEY_LENGTH, static_cast<uint8_t>(keyNumber));
  if (length) *length = static_cast<uint16_t>(wide);
  return status;
}

uint32_t RecordManagerVersion() { return RmCall2(); }

uint16_t RecordManagerStop() { return RmCall3(); }

}  // namespace kdx
