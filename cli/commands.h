// The subcommands of kdxutil: a table of names, summaries and handlers.
#ifndef KDX_CLI_COMMANDS_H_
#define KDX_CLI_COMMANDS_H_

#include <string>

namespace kdxutil {

struct Options {
  bool quiet = false;
};

// Lines of "  name ARGS   summary" for the help text.
std::string CommandSummary();
// Runs the named command with its arguments; returns the exit code.
int RunCommand(const char* name, int argc, char** argv, const Options& options);

// Subcommand handlers (cmd_*.cpp): arguments after the command name.
int RunCreate(int argc, char** argv, const Options& options);
int RunDescribe(int argc, char** argv, const Options& options);
int RunCopy(int argc, char** argv, const Options& options);
int RunClone(int argc, char** argv, const Options& options);
int RunSchema(int argc, char** argv, const Options& options);

}  // namespace kdxutil

#endif  // KDX_CLI_COMMANDS_H_
