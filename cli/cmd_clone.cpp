// kdxutil clone SOURCE TARGET: creates TARGET with SOURCE's layout (its
// keys, segments, flags, ACS definitions and page size, or the page size
// given) and copies every record of SOURCE into it: a compacted copy, in
// key order when a key is given. A clone that fails or is cancelled is
// removed unless the user asks to keep it.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/copy_records.h"
#include "cli/data_file_create.h"
#include "cli/io_seam.h"
#include "cli/messages.h"
#include "cli/record_loop.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "rm_status.h"

namespace kdxutil {

int RunClone(Invocation& in) {
  const char kCommand[] = "clone";
  OwnerOption& owner = in.Owner("--owner");
  int order = in.Number("--key", kCopyPhysical), page = in.Number("--page", 0);
  bool force = in.Given("--force"), keepPartial = in.Given("--keep-partial");
  RecordLoop loop(in, "cloning", "SOURCE and TARGET");
  const std::string& source = loop.file(0);
  const std::string& target = loop.file(1);
  loop.writes = {{target, {source}}};
  loop.prepare = [&] {
    if (target.size() <= KDX_MAX_FILE_NAME) return kExitOk;
    Problem(kCommand, target,
            "the name is longer than " + std::to_string(KDX_MAX_FILE_NAME) + " characters");
    return kExitFailure;
  };
  loop.owners = {{&owner, source}};
  // The source's statistics are the target's layout.
  loop.held = {{source, &owner, 0}};
  uint32_t total = 0;
  loop.start = [&](std::vector<uint8_t>* layout) {
    total = kdx::GetU32(layout->data(), KDX_FS_RECORD_COUNT);
    if (page != 0) kdx::PutU16(layout->data(), KDX_FS_PAGE_SIZE, static_cast<uint16_t>(page));
    uint16_t status = CreateDataFile(target.c_str(), *layout, owner.c_str(), force);
    if (status == RM_STATUS_FILE_EXISTS) {
      Problem(kCommand, target,
              "the file exists: give --force to replace it (its records are then lost) (status 59)");
      return kExitFailure;
    }
    if (status != 0) {
      Problem(kCommand, target, "step 1 of 2, create: cannot create: " +
                                    CreateRefusal(status, *layout, target));
      return kExitFailure;
    }
    loop.display().SetTotal(total);
    return kExitOk;
  };
  loop.operation = [&](int32_t* detail) {
    return CopyRecords(source, target, owner.c_str(), owner.c_str(), order, detail);
  };
  loop.verboseName = "KDXCopy";
  loop.verboseVerb = " inserted";
  loop.tell = [&](const LoopOutcome& o) {
    // A new target: it held no records; a failed one is removed unless kept.
    CopyTarget held;
    held.owner = owner.c_str();
    held.kept = keepPartial;
    return CopyEnd(o, source, target, total, held);
  };
  loop.after = [&](int exit) {
    if (exit == kExitOk || exit == kExitDuplicates) return exit;
    if (keepPartial) {
      Problem(kCommand, target, "step 2 of 2, copy, did not finish; the file is kept");
    } else if (SeamRemove(target.c_str())) {
      Problem(kCommand, target, "step 2 of 2, copy, did not finish; the file was removed");
    } else {
      Problem(kCommand, target, "step 2 of 2, copy, did not finish; the file could not be removed");
    }
    return exit;
  };
  return loop.Run();
}

}  // namespace kdxutil
