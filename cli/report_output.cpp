// Statistics reports and other text outputs of kdxutil, to a file
// (replaced only when complete) or to standard output.
#include "cli/report_output.h"

#include <string>

#include "cli/console.h"
#include "cli/messages.h"
#include "cli/progress_display.h"
#include "cli/staged_output.h"
#include "cli/write_limit.h"
#include "kdxut32.h"

namespace kdxutil {

int WriteTextOutput(const char* outFile, const char* what, const char* command,
                    const std::function<uint16_t(const char* path, int32_t* status)>& write) {
  // A Ctrl-C while the text is written cancels it, leaving no file of ours.
  InstallInterruptHandler();
  StagedOutput out;
  std::string problem;
  std::string target = outFile != nullptr ? outFile : "-";
  if (!out.Begin(target, StagedOutput::kText, &problem)) {
    Problem(command, out.TargetName(), "cannot write the " + std::string(what) + ": " + problem);
    return kExitFailure;
  }
  int32_t status = 0;
  uint16_t result = write(out.path().c_str(), &status);
  if (result != KDX_OK) {
    // A write the system refused: say which limit, while the file still
    // has the name it was written under.
    std::string reason = status == KDX_D_TEXT_FILE ? WriteLimitReason(out.path()) : "";
    Problem(command, out.TargetName(),
            reason.empty() ? Message(result, status)
                           : "cannot write the " + std::string(what) + ": " + reason + " (" +
                                 std::to_string(result) + "/" + std::to_string(status) + ")");
    return ExitCodeFor(result, status);
  }
  if (Interrupted()) {
    Problem(command, out.TargetName(), "cancelled; nothing was written");
    return kExitCancelled;
  }
  if (!out.Commit(&problem)) {
    Problem(command, out.TargetName(), "cannot write the " + std::string(what) + ": " + problem);
    return kExitFailure;
  }
  return kExitOk;
}

int WriteStatReport(const uint8_t* stat, const char* title, const char* reportFile,
                    const char* command) {
  return WriteTextOutput(reportFile, "report", command, [&](const char* path, int32_t* status) {
    return KDXStatToReport(0, stat, title, path, status);
  });
}

}  // namespace kdxutil
