// Progress callback of kdxutil's record loops.
#include "cli/operation_progress.h"

namespace kdxutil {

namespace {
ProgressDisplay* g_display = nullptr;
ProgressMeasure g_measure = nullptr;
uint32_t g_last = 0;
}  // namespace

void BeginOperationProgress(ProgressDisplay* display, ProgressMeasure measure) {
  g_display = display;
  g_measure = measure;
  g_last = 0;
  InstallInterruptHandler();
}

uint32_t LastProgressCount() { return g_last; }

int16_t KDX_API OperationCallback(uint32_t count, uint32_t /*userValue*/) {
  g_last = count;
  if (g_display != nullptr) g_display->Update(g_measure ? g_measure(count) : count);
  return Interrupted() ? KDX_CANCEL_REQUEST : 0;
}

}  // namespace kdxutil
