// The record manager entry of kdxutil's commands.
#include "cli/record_manager.h"

namespace kdxutil {

namespace {
EngineEntry g_engine = RmCall;
}  // namespace

EngineEntry Engine() { return g_engine; }

void SetEngineEntry(EngineEntry entry) { g_engine = entry ? entry : RmCall; }

}  // namespace kdxutil
