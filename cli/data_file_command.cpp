// Parsing and preparing kdxutil's commands over one data file.
#include "cli/data_file_command.h"

#include "cli/command.h"
#include "cli/console.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/progress_display.h"
#include "cli/same_file.h"
#include "cli/staged_output.h"
#include "kdxut32.h"

namespace kdxutil {

bool PrepareDataFileCommand(int argc, char** argv, const char* command,
                            const std::vector<OptionForm>& extra, const Options& global,
                            DataFileCommand* c, int* exitCode) {
  std::vector<OptionForm> forms = extra;
  forms.push_back({"--output", "-o", true});
  c->owner.AddForms(&forms);
  c->options = global;
  if (!ParseCommand(command, argc, argv, forms, &c->line, &c->options, exitCode)) return false;
  std::string problem;
  for (const GivenOption& o : c->line.options) {
    if (c->owner.Take(o, &problem)) {
      if (!problem.empty()) {
        *exitCode = UsageError(command, problem);
        return false;
      }
    } else if (o.name == "--output") {
      c->outFile = o.value;
      c->haveOutFile = !IsStandardStream(o.value);
    }
  }
  if (c->line.operands.empty()) {
    *exitCode = UsageError(command, "no data file given");
    return false;
  }
  if (c->line.operands.size() > 1) {
    *exitCode = UsageError(command, "more than one data file given");
    return false;
  }
  c->dataFile = c->line.operands[0];
  if (c->haveOutFile) {
    problem = OverwritesInput(c->outFile, {c->dataFile});
    if (!problem.empty()) {
      *exitCode = UsageError(command, problem);
      return false;
    }
  }
  *exitCode = kExitFailure;
  if (c->dataFile.size() > KDX_MAX_FILE_NAME) {
    Problem(command, c->dataFile,
            "the name is longer than " + std::to_string(KDX_MAX_FILE_NAME) + " characters");
    return false;
  }
  if (!c->owner.Resolve(c->dataFile.c_str(), &problem)) {
    Problem(command, c->dataFile, problem);
    return false;
  }
  double started = NowSeconds();
  if (!ReadDataFileStatistics(c->dataFile, c->owner.c_str(), &c->stat, &problem)) {
    Problem(command, c->dataFile, problem);
    return false;
  }
  Verbose(c->options, command,
          "open, statistics and close of " + c->dataFile + ": " +
              FormatSeconds(NowSeconds() - started));
  *exitCode = kExitOk;
  return true;
}

}  // namespace kdxutil
