// kdxutil describe [--one-key] DESCFILE [--normalize] [-o OUT]: reads a
// whole-file description (or, with --one-key, the description of one key,
// as an external index is built over) and writes the statistics report of
// the file it describes, so that a description can be checked before
// anything is created. With --normalize it writes the description itself
// again instead, in the description writer's canonical form (the same
// comment, every item in its place, lines of at most 70 characters), for
// descriptions kept under version control. Without -o (or with "-") the
// output goes to standard output.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/description.h"
#include "cli/key_layout.h"
#include "cli/description_check.h"
#include "cli/description_output.h"
#include "cli/messages.h"
#include "cli/report_output.h"
#include "cli/same_file.h"
#include "cli/staged_output.h"
#include "kdxut32.h"

namespace kdxutil {

int RunDescribe(Invocation& in) {
  const char kCommand[] = "describe";
  // --key is a key number everywhere else: here it would be another
  // spelling of --one-key, so it is refused with the right one.
  if (in.Given("--key"))
    return in.UsageError("--key takes a key number in other commands; here give --one-key");
  bool keyOnly = in.Given("--one-key"), normalize = in.Given("--normalize"),
       strict = in.Given("--strict");
  std::string outFile = IsStandardStream(in.Text("--output")) ? "" : in.Text("--output");
  if (in.operands().size() != 1) return in.UsageError("give one DESCFILE");
  const std::string& descFile = in.operands()[0];
  if (IsStandardStream(descFile)) return in.UsageError("DESCFILE cannot be standard input");
  // A normalized description is read whole before it is written, so OUT
  // may be DESCFILE itself; a report never replaces its description.
  if (!normalize && !outFile.empty()) {
    std::string problem = OverwritesInput(outFile, {descFile});
    if (!problem.empty()) return in.UsageError(problem);
  }
  const char* out = outFile.empty() ? nullptr : outFile.c_str();

  uint16_t layout = keyOnly ? KDX_LAYOUT_KEY : KDX_LAYOUT_FILE;
  std::vector<uint8_t> stat;
  if (normalize) {
    std::string comment;
    std::vector<uint8_t> sources;
    if (!ReadDescription(kCommand, descFile.c_str(), &stat, layout, &comment, &sources))
      return kExitFailure;
    return WriteDescriptionFile(stat.data(), comment, sources.data(), layout, out, kCommand);
  }
  std::vector<std::string> readerWarnings;
  if (!ReadDescription(kCommand, descFile.c_str(), &stat, layout, nullptr, nullptr,
                       &readerWarnings))
    return kExitFailure;
  unsigned warnings = WarnAboutDescription(kCommand, descFile, stat, layout, readerWarnings);
  if (strict && warnings > 0) {
    Problem(kCommand, descFile,
            std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
                " with --strict: the description is refused");
    return kExitFailure;
  }
  if (keyOnly) {
    std::vector<uint8_t> key = stat;
    if (!KeyToFileLayout(key, &stat)) {
      Problem(kCommand, descFile,
              "the key does not end within " + std::to_string(KDX_MAX_SEGMENTS) + " segments");
      return kExitFailure;
    }
  }
  // A description is of no existing file: its format version does not apply.
  stat[KDX_FS_FILE_VERSION] = 0xFF;

  return WriteStatReport(stat.data(), descFile.c_str(), out, kCommand);
}

}  // namespace kdxutil
