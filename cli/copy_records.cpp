// KDXCopy in kdxutil's record loop, and its messages.
#include "cli/copy_records.h"

#include <string>

#include "cli/console.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "kdxut32.h"

namespace kdxutil {

uint16_t CopyRecords(const std::string& source, const std::string& target,
                     const char* sourceOwner, const char* targetOwner, int order,
                     int32_t* detail) {
  return KDXCopy(0, source.c_str(), target.c_str(), sourceOwner, targetOwner,
                 static_cast<uint32_t>(order & 0xFFFF), kProgressInterval, detail,
                 OperationCallback, 0);
}

std::string SkippedDuplicates(uint64_t inserted, uint64_t read, int32_t result, int32_t detail) {
  uint64_t skipped = read > inserted ? read - inserted : 0;
  return Records(inserted) + " inserted, " + std::to_string(skipped) +
         " skipped: a unique key already held their key value (" + std::to_string(result) + "/" +
         std::to_string(detail) + ")";
}

LoopMessage CopyEnd(const LoopOutcome& o, const std::string& source, const std::string& target,
                    uint32_t total, const CopyTarget& held) {
  if (o.result == KDX_OK) return Succeeded(target, Records(o.count) + " copied from " + source);
  std::string inserted = RecordsWere(o.count) + " inserted";
  if (o.result == KDX_CANCELLED) return Failed(target, "cancelled; " + inserted, o);
  if (o.result == KDX_RECMGR_FAILED && o.detail == 5)
    return Failed(target, SkippedDuplicates(o.count, total, o.result, o.detail), o);
  // A record manager status belongs to the source or to the target.
  bool onSource = o.result == KDX_RECMGR_FAILED || o.result == KDX_CANCEL_AFTER_RECMGR;
  bool onTarget = o.result == KDX_TARGET_FAILED;
  std::string what = onTarget ? WriteFailureOrMessage("target file", o,
                                                      held.file.empty() ? target : held.file)
                              : Message(o.result, o.detail);
  // A long record whose appends into the target failed stays there with
  // the bytes it got, and is not counted: say so.
  std::string cut = held.kept ? CutRecordNote(target, held.owner, held.before, o.count) : "";
  return Failed(onSource ? source : onTarget ? target : "",
                what + "; " + inserted + " into " + target + " before it" + cut, o);
}

}  // namespace kdxutil
