// Running one of kdxutil's commands: found in the command table, its
// command line read against its declaration, --help answered, usage
// errors reported, then its handler.
#ifndef KDX_CLI_COMMANDS_H_
#define KDX_CLI_COMMANDS_H_

#include "cli/options.h"

namespace kdxutil {

// Runs the named command with its arguments; returns the exit code. A
// command's messages, and its output, that cannot be written make the
// exit code nonzero.
int RunCommand(const char* name, int argc, char** argv, const Options& options);

}  // namespace kdxutil

#endif  // KDX_CLI_COMMANDS_H_
