// kdxutil clone SOURCE TARGET: creates TARGET with SOURCE's layout (its
// keys, segments, flags, ACS definitions and page size, or the page size
// given) and copies every record of SOURCE into it: a compacted copy, in
// key order when a key is given. A clone that fails or is cancelled is
// removed unless the user asks to keep it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/copy_records.h"
#include "cli/data_file_create.h"
#include "cli/data_file_stat.h"
#include "cli/io_seam.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/owner_options.h"
#include "cli/same_file.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "rm_status.h"

namespace kdxutil {

int RunClone(Invocation& in) {
  const char kCommand[] = "clone";
  OwnerOption& owner = in.Owner("--owner");
  const Options& options = in.options();
  int order = in.Number("--key", kCopyPhysical), page = in.Number("--page", 0);
  bool force = in.Given("--force"), keepPartial = in.Given("--keep-partial");
  if (in.operands().size() < 2) return in.UsageError("SOURCE and TARGET are required");
  if (in.operands().size() > 2) return in.UsageError("too many file names");
  const char* source = in.operands()[0].c_str();
  const char* target = in.operands()[1].c_str();
  std::string error = OverwritesInput(target, {source});
  if (!error.empty()) return in.UsageError(error);
  if (std::strlen(target) > KDX_MAX_FILE_NAME) {
    Problem(kCommand, target,
            "the name is longer than " + std::to_string(KDX_MAX_FILE_NAME) + " characters");
    return kExitFailure;
  }
  if (!owner.Resolve(source, &error)) {
    Problem(kCommand, source, error);
    return kExitFailure;
  }

  // The source's statistics are the target's layout. The source stays open
  // until the copy is done, so that the copy shares the records loaded.
  HeldDataFile held;
  std::vector<uint8_t> layout;
  ProgressDisplay display("cloning", "records", 0, options.quiet);
  int exitCode = OpenForRecordLoop(kCommand, source, owner.c_str(), options, &display, &held, &layout);
  if (exitCode != kExitOk) return exitCode;
  uint32_t total = kdx::GetU32(layout.data(), KDX_FS_RECORD_COUNT);
  if (page != 0) kdx::PutU16(layout.data(), KDX_FS_PAGE_SIZE, static_cast<uint16_t>(page));

  uint16_t status = CreateDataFile(target, layout, owner.c_str(), force);
  if (status == RM_STATUS_FILE_EXISTS) {
    Problem(kCommand, target,
            "the file exists: give --force to replace it (its records are then lost) (status 59)");
    return kExitFailure;
  }
  if (status != 0) {
    Problem(kCommand, target, "step 1 of 2, create: cannot create: " +
                                  CreateRefusal(status, layout, target));
    return kExitFailure;
  }

  CopyOutcome o =
      CopyRecords(kCommand, source, target, owner.c_str(), owner.c_str(), order, total, options, &display);
  held.Close();
  int exit = ReportCopyEnd(kCommand, o, source, target, total, options);
  if (exit == kExitOk || exit == kExitDuplicates) return exit;
  if (keepPartial) {
    Problem(kCommand, target, "step 2 of 2, copy, did not finish; the file is kept");
  } else if (SeamRemove(target)) {
    Problem(kCommand, target, "step 2 of 2, copy, did not finish; the file was removed");
  } else {
    Problem(kCommand, target, "step 2 of 2, copy, did not finish; the file could not be removed");
  }
  return exit;
}

}  // namespace kdxutil
