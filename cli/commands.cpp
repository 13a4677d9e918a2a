// The dispatch of kdxutil's commands over the command table.
#include "cli/commands.h"

#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/console.h"
#include "cli/help_text.h"
#include "cli/messages.h"
#include "cli/progress_display.h"

namespace kdxutil {

namespace {

int Run(const CommandSpec& entry, int argc, char** argv, const Options& options) {
  Invocation in(entry, options);
  std::string problem;
  if (!in.Parse(argc, argv, &problem)) return in.UsageError(problem);
  if (in.help()) {
    std::printf("%s", CommandHelp(entry).c_str());
    return kExitOk;
  }
  return entry.run(in);
}

// A cancel that a signal other than Ctrl-C asked for exits 128 + the
// signal's number, as a shell reports a process that signal ended: 143
// for SIGTERM, 129 for SIGHUP (Ctrl-C's is 130).
int CancelExit(int exitCode) {
  int signal = InterruptSignal();
  return exitCode == kExitCancelled && signal != 0 ? 128 + signal : exitCode;
}

}  // namespace

int RunCommand(const char* name, int argc, char** argv, const Options& options) {
  ResetConsole();
  if (const CommandSpec* entry = FindCommand(name))
    return FinishConsole(name, CancelExit(Run(*entry, argc, argv, options)));
  std::fprintf(stderr, "kdxutil: unknown command %s (try 'kdxutil help')\n",
               OptionName(name).c_str());
  return FinishConsole(name, kExitUsage);
}

}  // namespace kdxutil
