// What kdxutil check and kdxutil salvage share: the data file of the
// command line, its owner name, and the run of the engine's check
// (RmCheck, rmapi32.h) with the statuses that stop it turned into a
// message and an exit code.
#ifndef KDX_CLI_INTEGRITY_RUN_H_
#define KDX_CLI_INTEGRITY_RUN_H_

#include <cstdint>
#include <string>

#include "cli/command.h"
#include "rmapi32.h"

namespace kdxutil {

struct IntegrityRun {
  std::string dataFile;
  uint32_t flags = 0;  // RM_CHECK_SALVAGE, RM_CHECK_SKIP_SEAL
  RmCheckFindingSink onFinding = nullptr;
  RmCheckRecordSink onRecord = nullptr;
  void* context = nullptr;
  RmCheckSummary summary = {};
  uint16_t status = 0;
};

// Resolves the command's --owner and runs the check over run->dataFile.
// True when the walk ran to its end (status 0 or 14: run->status); false
// with the problem printed and *exitCode set (1) when it could not check.
bool RunIntegrity(Invocation& in, IntegrityRun* run, int* exitCode);

}  // namespace kdxutil

#endif  // KDX_CLI_INTEGRITY_RUN_H_
