// KDXCopy under kdxutil's progress display and messages.
#include "cli/copy_records.h"

#include <cstdio>
#include <string>

#include "cli/console.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/progress_display.h"
#include "cli/write_limit.h"
#include "kdxut32.h"

namespace kdxutil {

CopyOutcome CopyRecords(const char* command, const char* source, const char* target, const char* sourceOwner,
                        const char* targetOwner, int order, uint32_t total,
                        const Options& options, ProgressDisplay* display) {
  display->SetTotal(total);
  BeginOperationProgress(display);
  double started = NowSeconds();
  CopyOutcome o{};
  o.result = KDXCopy(0, source, target, sourceOwner, targetOwner,
                     static_cast<uint32_t>(order & 0xFFFF), kProgressInterval, &o.detail,
                     OperationCallback, 0);
  display->Finish();
  o.count = LastProgressCount();
  Verbose(options, command, "KDXCopy: " + Records(o.count) + " inserted in " +
                               FormatSeconds(NowSeconds() - started) + ", " +
                               std::to_string(ProgressCalls()) + " progress calls");
  return o;
}

std::string SkippedDuplicates(uint64_t inserted, uint64_t read, int32_t result, int32_t detail) {
  uint64_t skipped = read > inserted ? read - inserted : 0;
  return Records(inserted) + " inserted, " + std::to_string(skipped) +
         " skipped: a unique key already held their key value (" + std::to_string(result) + "/" +
         std::to_string(detail) + ")";
}

int ReportCopyEnd(const char* command, const CopyOutcome& o, const char* source,
                  const char* target, uint32_t total, const Options& options) {
  if (o.result == KDX_OK) {
    Summary(options, command, target, Records(o.count) + " copied from " + source);
    return kExitOk;
  }
  std::string inserted = RecordsWere(o.count) + " inserted";
  if (o.result == KDX_CANCELLED) {
    Problem(command, target, "cancelled; " + inserted);
    return kExitCancelled;
  }
  if (o.result == KDX_RECMGR_FAILED && o.detail == 5) {
    Problem(command, target, SkippedDuplicates(o.count, total, o.result, o.detail));
    return kExitDuplicates;
  }
  // A record manager status belongs to the source or to the target.
  bool onSource = o.result == KDX_RECMGR_FAILED || o.result == KDX_CANCEL_AFTER_RECMGR;
  bool onTarget = o.result == KDX_TARGET_FAILED;
  std::string full = onTarget ? DataFileWriteFailure("target file", o.result, o.detail, target) : "";
  Problem(command, onSource ? source : onTarget ? target : "",
          (full.empty() ? Message(o.result, o.detail) : full) + "; " + inserted + " into " + target +
              " before it");
  return ExitCodeFor(o.result, o.detail);
}

}  // namespace kdxutil
