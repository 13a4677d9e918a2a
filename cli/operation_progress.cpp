// Progress callback of kdxutil's record loops.
#include "cli/operation_progress.h"

namespace kdxutil {

namespace {
ProgressDisplay* g_display = nullptr;
ProgressMeasure g_measure = nullptr;
uint32_t g_last = 0;
uint32_t g_calls = 0;
}  // namespace

void BeginOperationProgress(ProgressDisplay* display, ProgressMeasure measure) {
  g_display = display;
  g_measure = measure;
  g_last = 0;
  g_calls = 0;
  // A cancel flag already set stays set here, so the first callback then asks for a cancel at
  // once.
  InstallInterruptHandler();
}

uint32_t LastProgressCount() { return g_last; }
uint32_t ProgressCalls() { return g_calls; }

int16_t KDX_API OperationCallback(uint32_t count, uint32_t /*userValue*/) {
  g_last = count;
  ++g_calls;
  // The measure runs only for an active display; with none given, 0 bytes make Update show its
  // rate in records.
  if (g_display != nullptr && g_display->active())
    g_display->Update(count, g_measure ? g_measure(count) : 0);
  return Interrupted() ? KDX_CANCEL_REQUEST : 0;
}

}  // namespace kdxutil
