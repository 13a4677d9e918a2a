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

// Turns a parsed command line into a DataFileCommand ready for use, stopping at the first check
// that fails. Mistakes in the command line are found before the data file is opened and end in the
// usage error's code. Later failures share kExitFailure, which is set ahead of them, and kExitOk
// replaces it only once the statistics are read. On false, c may be partly filled.
bool PrepareDataFileCommand(Invocation& in, DataFileCommand* c, int* exitCode) {
  const char* command = in.command();
  c->options = in.options();
  c->outFile = in.Text("--output");
  c->haveOutFile = in.Given("--output") && !IsStandardStream(c->outFile);
  std::string problem;
  if (in.operands().empty()) {
    *exitCode = in.UsageError("no data file given");
    return false;
  }
  if (in.operands().size() > 1) {
    *exitCode = in.UsageError("more than one data file given");
    return false;
  }
  c->dataFile = in.operands()[0];
  if (c->haveOutFile) {
    // Checked only for a real output file: standard output cannot name the data file.
    problem = OverwritesInput(c->outFile, {c->dataFile});
    if (!problem.empty()) {
      *exitCode = in.UsageError(problem);
      return false;
    }
  }
  *exitCode = kExitFailure;
  if (c->dataFile.size() > KDX_MAX_FILE_NAME) {
    Problem(command, c->dataFile,
            "the name is longer than " + std::to_string(KDX_MAX_FILE_NAME) + " characters");
    return false;
  }
  // The owner name must be resolved first, because the open inside ReadDataFileStatistics needs
  // it.
  OwnerOption& owner = in.Owner("--owner");
  if (!owner.Resolve(c->dataFile.c_str(), &problem)) {
    Problem(command, c->dataFile, problem);
    return false;
  }
  double started = NowSeconds();
  if (!ReadDataFileStatistics(c->dataFile, owner.c_str(), &c->stat, &problem)) {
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
