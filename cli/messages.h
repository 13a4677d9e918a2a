// One-line messages for every result and detail code, and the exit codes
// of kdxutil.
#ifndef KDX_CLI_MESSAGES_H_
#define KDX_CLI_MESSAGES_H_

#include <cstdint>
#include <string>

namespace kdxutil {

enum ExitCode {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitDuplicates = 3,
  kExitDamage = 4,  // check and salvage: damage found, records lost
  kExitCancelled = 130,
};

// Text of a result code ("the record manager refused a call on the data file").
const char* ResultText(uint16_t result);
// Text of a 40xx detail code; null for a code the library does not use.
const char* DetailText(int32_t detail);
// Text of a record manager status, with what to do where it is obvious
// ("no such data file"; 51: which options give the owner name).
std::string EngineStatusText(int32_t status);
// The whole message for a result and its detail, e.g.
// "sequential file could not be created, read, written or closed, or its format is wrong (4004/4032)".
std::string Message(uint16_t result, int32_t detail);
// The exit code that goes with a result and detail.
int ExitCodeFor(uint16_t result, int32_t detail);

}  // namespace kdxutil

#endif  // KDX_CLI_MESSAGES_H_
