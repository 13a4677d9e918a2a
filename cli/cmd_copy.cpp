// kdxutil copy SOURCE TARGET: inserts every record of one data file into
// another existing data file, in physical order, in the order of a key, or
// in the order of the source's first key, with a progress display.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/copy_records.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/owner_options.h"
#include "cli/same_file.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

int RunCopy(Invocation& in) {
  const char kCommand[] = "copy";
  OwnerOption& owner = in.Owner("--owner");
  OwnerOption& targetOwner = in.Owner("--target-owner");
  const Options& options = in.options();
  int order = in.Given("--first-key") ? kCopyFirstKey : in.Number("--key", kCopyPhysical);
  if (in.operands().size() < 2) return in.UsageError("SOURCE and TARGET are required");
  if (in.operands().size() > 2) return in.UsageError("too many file names");
  const char* files[2] = {in.operands()[0].c_str(), in.operands()[1].c_str()};
  // A copy into its own source would read the records it inserts.
  std::string error = OverwritesInput(files[1], {files[0]});
  if (!error.empty()) return in.UsageError(error);
  if (!owner.Resolve(files[0], &error)) {
    Problem(kCommand, files[0], error);
    return kExitFailure;
  }
  if (!targetOwner.Resolve(files[1], &error)) {
    Problem(kCommand, files[1], error);
    return kExitFailure;
  }

  // Both files are opened here first, so that a file that cannot be opened
  // is named, and held open until the copy is done, so that the copy's own
  // opens share the records already loaded rather than reading them again.
  HeldDataFile heldSource, heldTarget;
  std::vector<uint8_t> stat, targetStat;
  ProgressDisplay display("copying", "records", 0, options.quiet);
  int exitCode =
      OpenForRecordLoop(kCommand, files[0], owner.c_str(), options, &display, &heldSource, &stat);
  if (exitCode == kExitOk)
    exitCode = OpenForRecordLoop(kCommand, files[1], targetOwner.c_str(), options, &display,
                                 &heldTarget, &targetStat);
  if (exitCode != kExitOk) return exitCode;
  uint32_t total = kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT);
  CopyOutcome o = CopyRecords(kCommand, files[0], files[1], owner.c_str(), targetOwner.c_str(), order, total,
                              options, &display);
  // The held open is the target's last: its close writes what the copy
  // inserted to the disk, and its failure is the copy's.
  if (uint16_t closed = heldTarget.Close(); closed != 0 && o.result == KDX_OK) {
    o.result = KDX_TARGET_FAILED;
    o.detail = closed;
  }
  heldSource.Close();
  return ReportCopyEnd(kCommand, o, files[0], files[1], total, options);
}

}  // namespace kdxutil
