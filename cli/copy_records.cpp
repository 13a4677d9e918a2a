// KDXCopy under kdxutil's progress display and messages.
#include "cli/copy_records.h"

#include <cstdio>
#include <string>

#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/progress_display.h"
#include "kdxut32.h"

namespace kdxutil {

CopyOutcome CopyRecords(const char* source, const char* target, const char* sourceOwner,
                        const char* targetOwner, int order, uint32_t total,
                        const Options& options) {
  ProgressDisplay display("copying", "records", total, options.quiet);
  BeginOperationProgress(&display);
  CopyOutcome o{};
  o.result = KDXCopy(0, source, target, sourceOwner, targetOwner,
                     static_cast<uint32_t>(order & 0xFFFF), kProgressInterval, &o.detail,
                     OperationCallback, 0);
  display.Finish();
  o.count = LastProgressCount();
  return o;
}

int ReportCopyEnd(const char* command, const CopyOutcome& o, const char* source,
                  const char* target) {
  unsigned long count = o.count;
  if (o.result == KDX_OK) return kExitOk;
  if (o.result == KDX_CANCELLED) {
    std::fprintf(stderr, "kdxutil %s: cancelled; %lu records were inserted into %s\n", command,
                 count, target);
    return kExitCancelled;
  }
  if (o.result == KDX_RECMGR_FAILED && o.detail == 5) {
    std::fprintf(stderr,
                 "kdxutil %s: %lu records copied into %s; records rejected as duplicates were "
                 "skipped\n",
                 command, count, target);
    return kExitDuplicates;
  }
  // A record manager status belongs to the source or to the target.
  bool onSource = o.result == KDX_RECMGR_FAILED || o.result == KDX_CANCEL_AFTER_RECMGR;
  bool onTarget = o.result == KDX_TARGET_FAILED;
  std::string where = onSource ? std::string(source) + ": " : onTarget ? std::string(target) + ": " : "";
  std::fprintf(stderr, "kdxutil %s: %s%s; %lu records were inserted into %s before it\n", command,
               where.c_str(), Message(o.result, o.detail).c_str(), count, target);
  return ExitCodeFor(o.result, o.detail);
}

}  // namespace kdxutil
