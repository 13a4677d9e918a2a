// The parsing every kdxutil command shares, and its usage errors.
#ifndef KDX_CLI_COMMAND_H_
#define KDX_CLI_COMMAND_H_

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"

namespace kdxutil {

// Parses the command line of `command` against `forms` (plus the options
// every command knows), merges -q/-v into *options, and handles --help
// (printed on standard output) and usage errors (on standard error). True
// to go on; false with *exitCode set.
bool ParseCommand(const char* command, int argc, char** argv, const std::vector<OptionForm>& forms,
                  CommandLine* line, Options* options, int* exitCode);
// Prints "kdxutil COMMAND: problem", the command's usage and where help
// is; returns kExitUsage.
int UsageError(const char* command, const std::string& problem);

}  // namespace kdxutil

#endif  // KDX_CLI_COMMAND_H_
