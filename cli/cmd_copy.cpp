// kdxutil copy SOURCE TARGET: inserts every record of one data file into
// another existing data file, in physical order, in the order of a key, or
// in the order of the source's first key, with a progress display.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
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

int RunCopy(int argc, char** argv, const Options& global) {
  const char kCommand[] = "copy";
  OwnerOption owner(""), targetOwner("target-");
  std::vector<OptionForm> forms = {
      {"--key", "", true}, {"--physical", "", false}, {"--first-key", "", false}};
  owner.AddForms(&forms);
  targetOwner.AddForms(&forms);
  CommandLine line;
  Options options = global;
  int exitCode = kExitOk;
  if (!ParseCommand(kCommand, argc, argv, forms, &line, &options, &exitCode)) return exitCode;
  int order = kCopyPhysical;
  bool orderGiven = false;
  std::string error;
  for (const GivenOption& o : line.options) {
    if (owner.Take(o, &error) || targetOwner.Take(o, &error)) {
      if (!error.empty()) return UsageError(kCommand, error);
      continue;
    }
    if (orderGiven) return UsageError(kCommand, "give one of --physical, --key and --first-key");
    orderGiven = true;
    if (o.name == "--first-key") {
      order = kCopyFirstKey;
    } else if (o.name == "--key" && !ParseKeyNumber(o.value.c_str(), &order)) {
      return UsageError(kCommand, "--key takes one key number from 0 to 118");
    }
  }
  if (line.operands.size() < 2) return UsageError(kCommand, "SOURCE and TARGET are required");
  if (line.operands.size() > 2) return UsageError(kCommand, "too many file names");
  const char* files[2] = {line.operands[0].c_str(), line.operands[1].c_str()};
  // A copy into its own source would read the records it inserts.
  error = OverwritesInput(files[1], {files[0]});
  if (!error.empty()) return UsageError(kCommand, error);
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
  exitCode =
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
