// What kdxutil says, and where: every message, summary and progress line
// on standard error, one format for all of them,
//   kdxutil COMMAND: FILE: what happened (result/detail)
// and standard output left to the data (a dump, a report, a description).
// A message or output that cannot be written turns success into failure.
#ifndef KDX_CLI_CONSOLE_H_
#define KDX_CLI_CONSOLE_H_

#include <cstdint>
#include <string>

#include "cli/options.h"

namespace kdxutil {

// "kdxutil COMMAND: FILE: text" (no "FILE: " when file is empty) on
// standard error.
void Problem(const char* command, const std::string& file, const std::string& text);
// The same for a summary or a note: left out with --quiet.
void Summary(const Options& options, const char* command, const std::string& file,
             const std::string& text);
// The same for a detail shown with --verbose only.
void Verbose(const Options& options, const char* command, const std::string& text);

// "1 record", "5 records"; "1 record was", "5 records were".
std::string Records(uint64_t n);
std::string RecordsWere(uint64_t n);

// Clears the error state of standard output and standard error, before a
// command runs.
void ResetConsole();
// Flushes both streams; when either could not be written, says so (if it
// still can) and turns kExitOk into kExitFailure.
int FinishConsole(const char* command, int exitCode);

}  // namespace kdxutil

#endif  // KDX_CLI_CONSOLE_H_
