// Progress callback of kdxutil's record loops.
#include "cli/operation_progress.h"

#include "cli/console.h"
#include "cli/messages.h"
#include "frame/bytes.h"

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
  InstallInterruptHandler();
}

uint32_t LastProgressCount() { return g_last; }
uint32_t ProgressCalls() { return g_calls; }

int OpenForRecordLoop(const char* command, const std::string& dataFile, const char* owner,
                      const Options& options, ProgressDisplay* display, HeldDataFile* held,
                      std::vector<uint8_t>* stat) {
  display->Opening(dataFile);
  double started = NowSeconds();
  std::string problem;
  bool opened = held->Open(dataFile, owner, &problem) && held->Statistics(stat, &problem);
  display->Finish();
  if (!opened) {
    Problem(command, dataFile, problem);
    return kExitFailure;
  }
  if (Interrupted()) {
    Problem(command, dataFile, "cancelled while the data file was opened; nothing was done");
    return kExitCancelled;
  }
  Verbose(options, command,
          "open and statistics of " + dataFile + ": " + FormatSeconds(NowSeconds() - started) +
              ", " + Records(kdx::GetU32(stat->data(), KDX_FS_RECORD_COUNT)));
  return kExitOk;
}

int16_t KDX_API OperationCallback(uint32_t count, uint32_t /*userValue*/) {
  g_last = count;
  ++g_calls;
  if (g_display != nullptr && g_display->active())
    g_display->Update(count, g_measure ? g_measure(count) : 0);
  return Interrupted() ? KDX_CANCEL_REQUEST : 0;
}

}  // namespace kdxutil
