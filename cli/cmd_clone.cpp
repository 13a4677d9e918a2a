// kdxutil clone SOURCE TARGET: creates TARGET with SOURCE's layout (its
// keys, segments, flags, ACS definitions and page size, or the page size
// given) and copies every record of SOURCE into it: a compacted copy, in
// key order when a key is given. TARGET is built beside its name and
// renamed into place when complete; a clone that fails or is cancelled is
// removed unless the user asks to keep it (then it is renamed to TARGET).
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/copy_records.h"
#include "cli/data_file_create.h"
#include "cli/messages.h"
#include "cli/record_loop.h"
#include "cli/staged_target.h"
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
  StagedTarget staged;
  // Whether an existing TARGET is there to be replaced: it stays until the
  // finished clone is renamed over it.
  auto targetThere = [&] {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(target, ec));
  };
  loop.start = [&](std::vector<uint8_t>* layout) {
    total = kdx::GetU32(layout->data(), KDX_FS_RECORD_COUNT);
    if (page != 0) kdx::PutU16(layout->data(), KDX_FS_PAGE_SIZE, static_cast<uint16_t>(page));
    if (!force && targetThere()) {
      Problem(kCommand, target,
              "the file exists: give --force to replace it (its records are then lost) (status 59)");
      return kExitFailure;
    }
    std::string problem;
    if (!staged.Begin(target, &problem)) {
      Problem(kCommand, target, "step 1 of 2, create: cannot create: " + problem);
      return kExitFailure;
    }
    // The create replaces the empty file Begin made under the new name.
    uint16_t status = CreateDataFile(staged.path().c_str(), *layout, owner.c_str(), true);
    if (status != 0) {
      Problem(kCommand, target, "step 1 of 2, create: cannot create: " +
                                    CreateRefusal(status, *layout, target));
      return kExitFailure;
    }
    loop.display().SetTotal(total);
    return kExitOk;
  };
  loop.operation = [&](int32_t* detail) {
    return CopyRecords(source, staged.path(), owner.c_str(), owner.c_str(), order, detail);
  };
  loop.verboseName = "KDXCopy";
  loop.verboseVerb = " inserted";
  // After a copy that did not finish: where the file is kept ("" when
  // not kept), and whether it could be removed.
  bool finished = false, removed = false;
  std::string keptAs;
  loop.tell = [&](const LoopOutcome& o) {
    // The copy is closed: a finished clone (records skipped as duplicates
    // included) goes into place, a failed one is kept there or removed.
    int exit = ExitCodeFor(o.result, o.detail);
    finished = exit == kExitOk || exit == kExitDuplicates;
    std::string problem;
    if (finished && !staged.Commit(force, &problem)) return LoopMessage{target, problem, kExitFailure};
    if (!finished && keepPartial) keptAs = staged.Keep(force);
    // A new target: it held no records.
    CopyTarget held;
    held.owner = owner.c_str();
    held.kept = keptAs == target;
    held.file = keepPartial ? keptAs : staged.path();
    return CopyEnd(o, source, target, total, held);
  };
  loop.after = [&](int exit) {
    if (finished) return exit;
    removed = keepPartial ? keptAs.empty() : staged.Discard();
    const std::string step = "step 2 of 2, copy, did not finish; ";
    if (keptAs == target) {
      Problem(kCommand, target, step + "the file is kept");
    } else if (!keptAs.empty()) {
      Problem(kCommand, target, step + "the file is kept as " + keptAs);
    } else if (!removed) {
      Problem(kCommand, target, step + "the file could not be removed");
    } else if (targetThere()) {
      Problem(kCommand, target, step + "the new file was removed; the file there is unchanged");
    } else {
      Problem(kCommand, target, step + "the file was removed");
    }
    return exit;
  };
  return loop.Run();
}

}  // namespace kdxutil
