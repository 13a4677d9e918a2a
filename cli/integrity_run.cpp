// The run of the engine's check for kdxutil check and salvage
// (integrity_run.h).
#include "cli/integrity_run.h"

#include <cstring>

#include "cli/console.h"
#include "cli/messages.h"
#include "engine/rm_status.h"

namespace kdxutil {

// Resolves the owner name, hands the data file and the caller's two sinks to RmCheck, and sorts
// the status that comes back. RM_STATUS_OK and RM_STATUS_FILE_DAMAGED both return true, so a
// caller must still read run->status to tell them apart. *exitCode is set to failure at the start
// and is left so even on true.
bool RunIntegrity(Invocation& in, IntegrityRun* run, int* exitCode) {
  *exitCode = kExitFailure;
  OwnerOption& owner = in.Owner("--owner");
  std::string problem;
  if (!owner.Resolve(run->dataFile.c_str(), &problem)) {
    Problem(in.command(), run->dataFile, problem);
    return false;
  }
  const char* name = owner.c_str();
  // The length counts the terminating null: a five-byte name is passed as 6, no name as null and
  // 0.
  run->status = RmCheck(run->dataFile.c_str(), name, name ? static_cast<uint32_t>(std::strlen(name) + 1) : 0,
                        run->flags, run->onFinding, run->onRecord, run->context, &run->summary,
                        sizeof run->summary);
  if (run->status == RM_STATUS_OK || run->status == RM_STATUS_FILE_DAMAGED) return true;
  if (run->status == RM_CHECK_SEAL_UNREADABLE)
    Problem(in.command(), run->dataFile,
            "the header record that holds the owner seal cannot be read, so the owner name cannot "
            "be checked; give --skip-owner-seal to go on without it (the records are not "
            "encrypted: nothing is shown that reading the file would not show)");
  else if (run->status != RM_CHECK_STOPPED)
    Problem(in.command(), run->dataFile,
            "cannot check the file: " + EngineStatusText(run->status) + " (status " +
                std::to_string(run->status) + ")");
  // RM_CHECK_STOPPED gets here with no message printed.
  return false;
}

}  // namespace kdxutil
