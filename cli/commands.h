// The subcommands of kdxutil: a table of names, help texts and handlers,
// and the parsing every command shares.
#ifndef KDX_CLI_COMMANDS_H_
#define KDX_CLI_COMMANDS_H_

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace kdxutil {

struct Options {
  bool quiet = false;    // no progress display, no summaries
  bool verbose = false;  // the engine calls' timings and counts
};

// Lines of "  name ARGS   summary" for the general help text.
std::string CommandSummary();
// Runs the named command with its arguments; returns the exit code. A
// command's messages, and its output, that cannot be written make the
// exit code nonzero.
int RunCommand(const char* name, int argc, char** argv, const Options& options);
// The whole help text of a command (usage, options, an example, exit
// codes); null for an unknown command.
const char* CommandHelp(const std::string& name);
// The general help: usage, the commands, the common options, the exit codes.
std::string GeneralHelp();
// `kdxutil help [COMMAND]`.
int RunHelp(int argc, char** argv, const Options& options);

// Parses the command line of `command` against `forms` (plus the options
// every command knows), merges -q/-v into *options, and handles --help
// (printed on standard output) and usage errors (on standard error). True
// to go on; false with *exitCode set.
bool ParseCommand(const char* command, int argc, char** argv, const std::vector<OptionForm>& forms,
                  CommandLine* line, Options* options, int* exitCode);
// Prints "kdxutil COMMAND: problem", the command's usage and where help
// is; returns kExitUsage.
int UsageError(const char* command, const std::string& problem);

// Subcommand handlers (cmd_*.cpp): arguments after the command name.
int RunCreate(int argc, char** argv, const Options& options);
int RunDescribe(int argc, char** argv, const Options& options);
int RunCopy(int argc, char** argv, const Options& options);
int RunClone(int argc, char** argv, const Options& options);
int RunSchema(int argc, char** argv, const Options& options);

}  // namespace kdxutil

#endif  // KDX_CLI_COMMANDS_H_
