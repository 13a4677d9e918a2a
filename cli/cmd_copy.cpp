// kdxutil copy SOURCE TARGET: inserts every record of one data file into
// another existing data file, in physical order, in the order of a key, or
// in the order of the source's first key, with a progress display.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/copy_records.h"
#include "cli/data_file_stat.h"
#include "cli/record_loop.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

int RunCopy(Invocation& in) {
  OwnerOption& owner = in.Owner("--owner");
  OwnerOption& targetOwner = in.Owner("--target-owner");
  int order = in.Given("--first-key") ? kCopyFirstKey : in.Number("--key", kCopyPhysical);
  RecordLoop loop(in, "copying", "SOURCE and TARGET");
  const std::string& source = loop.file(0);
  const std::string& target = loop.file(1);
  // A copy into its own source would read the records it inserts.
  loop.writes = {{target, {source}}};
  loop.owners = {{&owner, source}, {&targetOwner, target}};
  // Both files are opened first, so that a file that cannot be opened is
  // named; the target's close writes what the copy inserted.
  loop.held = {{source, &owner, 0}, {target, &targetOwner, KDX_TARGET_FAILED}};
  uint32_t total = 0;
  CopyTarget held;
  loop.start = [&](std::vector<uint8_t>* stat) {
    total = kdx::GetU32(stat->data(), KDX_FS_RECORD_COUNT);
    held.owner = targetOwner.c_str();
    std::vector<uint8_t> targetStat;
    std::string unused;
    if (ReadDataFileStatistics(target, held.owner, &targetStat, &unused))
      held.before = kdx::GetU32(targetStat.data(), KDX_FS_RECORD_COUNT);
    loop.display().SetTotal(total);
    return 0;
  };
  loop.operation = [&](int32_t* detail) {
    return CopyRecords(source, target, owner.c_str(), targetOwner.c_str(), order, detail);
  };
  loop.verboseName = "KDXCopy";
  loop.verboseVerb = " inserted";
  loop.tell = [&](const LoopOutcome& o) { return CopyEnd(o, source, target, total, held); };
  return loop.Run();
}

}  // namespace kdxutil
