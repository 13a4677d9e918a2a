// kdxutil create DESCFILE DATAFILE [--force] [owner options]: reads a
// whole-file description and creates the data file it describes on the
// record manager. An existing data file is refused unless --force.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/data_file_create.h"
#include "cli/description.h"
#include "cli/messages.h"
#include "cli/owner_options.h"
#include "cli/same_file.h"
#include "cli/staged_output.h"
#include "kdxut32.h"
#include "rm_status.h"

namespace kdxutil {

int RunCreate(Invocation& in) {
  const char kCommand[] = "create";
  OwnerOption& owner = in.Owner("--owner");
  bool force = in.Given("--force");
  if (in.operands().size() != 2) return in.UsageError("DESCFILE and DATAFILE are required");
  const std::string& descFile = in.operands()[0];
  const std::string& dataFile = in.operands()[1];
  if (IsStandardStream(dataFile)) return in.UsageError("DATAFILE cannot be standard output");
  std::string problem = OverwritesInput(dataFile, {descFile});
  if (!problem.empty()) return in.UsageError(problem);
  if (dataFile.size() > KDX_MAX_FILE_NAME) {
    Problem(kCommand, dataFile,
            "the name is longer than " + std::to_string(KDX_MAX_FILE_NAME) + " characters");
    return kExitFailure;
  }
  // Resolved before anything is read or created, so that a missing or
  // overlong owner name stops the command early.
  if (!owner.Resolve(dataFile.c_str(), &problem)) {
    Problem(kCommand, dataFile, problem);
    return kExitFailure;
  }

  std::vector<uint8_t> stat;
  if (!ReadDescription(kCommand, descFile.c_str(), &stat)) return kExitFailure;

  uint16_t status = CreateDataFile(dataFile.c_str(), stat, owner.c_str(), force);
  if (status == RM_STATUS_FILE_EXISTS) {
    Problem(kCommand, dataFile,
            "the file exists: give --force to replace it (its records are then lost) (status 59)");
    return kExitFailure;
  }
  if (status != 0) {
    Problem(kCommand, dataFile, "cannot create: " + CreateRefusal(status, stat, dataFile));
    return kExitFailure;
  }
  Summary(in.options(), kCommand, dataFile, "created from " + descFile);
  return kExitOk;
}

}  // namespace kdxutil
