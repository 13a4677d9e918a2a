// The subcommands of kdxutil: the table of names and handlers, and the
// run of one of them.
#ifndef KDX_CLI_COMMANDS_H_
#define KDX_CLI_COMMANDS_H_

#include "cli/command.h"
#include "cli/options.h"

namespace kdxutil {

// Runs the named command with its arguments; returns the exit code. A
// command's messages, and its output, that cannot be written make the
// exit code nonzero.
int RunCommand(const char* name, int argc, char** argv, const Options& options);
// `kdxutil help [COMMAND]`.
int RunHelp(int argc, char** argv, const Options& options);

// Subcommand handlers (cmd_*.cpp): arguments after the command name.
int RunCreate(int argc, char** argv, const Options& options);
int RunDescribe(int argc, char** argv, const Options& options);
int RunCopy(int argc, char** argv, const Options& options);
int RunClone(int argc, char** argv, const Options& options);
int RunSchema(int argc, char** argv, const Options& options);

}  // namespace kdxutil

#endif  // KDX_CLI_COMMANDS_H_
