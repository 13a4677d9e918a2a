// The parsing of kdxutil's command lines and their usage errors.
#include "cli/command.h"

#include <cstdio>

#include "cli/console.h"
#include "cli/help_text.h"
#include "cli/messages.h"

namespace kdxutil {

int UsageError(const char* command, const std::string& problem) {
  Problem(command, "", problem);
  std::string usage = UsageLine(command);
  if (!usage.empty()) std::fprintf(stderr, "%s", usage.c_str());
  std::fprintf(stderr, "Try 'kdxutil help %s' for more.\n", command);
  return kExitUsage;
}

bool ParseCommand(const char* command, int argc, char** argv, const std::vector<OptionForm>& forms,
                  CommandLine* line, Options* options, int* exitCode) {
  std::string problem;
  if (!ParseCommandLine(argc, argv, forms, line, &problem)) {
    *exitCode = UsageError(command, problem);
    return false;
  }
  if (line->help) {
    std::printf("%s", CommandHelp(command));
    *exitCode = kExitOk;
    return false;
  }
  options->quiet = options->quiet || line->quiet;
  options->verbose = options->verbose || line->verbose;
  return true;
}

}  // namespace kdxutil
