// The command table of kdxutil and `kdxutil help`.
#include "cli/commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cmd_index.h"
#include "cli/cmd_load.h"
#include "cli/cmd_save.h"
#include "cli/cmd_stat.h"
#include "cli/command.h"
#include "cli/console.h"
#include "cli/help_text.h"
#include "cli/messages.h"

namespace kdxutil {

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv, const Options& options);
};

const Command kCommands[] = {
    {"stat", RunStat},     {"save", RunSave},   {"load", RunLoad},
    {"copy", RunCopy},     {"clone", RunClone}, {"index", RunIndex},
    {"create", RunCreate}, {"describe", RunDescribe}, {"schema", RunSchema},
    {"help", RunHelp},
};

}  // namespace

int RunHelp(int argc, char** argv, const Options& global) {
  CommandLine line;
  Options options = global;
  int exitCode = kExitOk;
  if (!ParseCommand("help", argc, argv, {}, &line, &options, &exitCode)) return exitCode;
  if (line.operands.size() > 1) return UsageError("help", "give at most one command");
  if (line.operands.empty()) {
    std::printf("%s", GeneralHelp().c_str());
    return kExitOk;
  }
  const char* text = CommandHelp(line.operands[0]);
  if (text == nullptr) return UsageError("help", "unknown command " + OptionName(line.operands[0]));
  std::printf("%s", text);
  return kExitOk;
}

int RunCommand(const char* name, int argc, char** argv, const Options& options) {
  ResetConsole();
  for (const Command& c : kCommands)
    if (std::strcmp(c.name, name) == 0) return FinishConsole(name, c.run(argc, argv, options));
  std::fprintf(stderr, "kdxutil: unknown command %s (try 'kdxutil help')\n",
               OptionName(name).c_str());
  return FinishConsole(name, kExitUsage);
}

}  // namespace kdxutil
