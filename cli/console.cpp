// kdxutil's message lines on standard error and the check that standard
// output and standard error were written.
#include "cli/console.h"

#include <cstdio>

#include "cli/messages.h"

namespace kdxutil {

namespace {

// Builds each message as one string and writes it to standard error in a single call. Problem
// prints unconditionally, while Summary and Verbose consult the options first. ResetConsole
// belongs before a command and FinishConsole after it: stdio's error flags are sticky, so without
// the reset an old failure would count against this command.
void Line(const char* command, const std::string& file, const std::string& text) {
  std::string line = std::string("kdxutil ") + command + ": ";
  if (!file.empty()) line += file + ": ";
  line += text + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

void Problem(const char* command, const std::string& file, const std::string& text) {
  Line(command, file, text);
}

void Summary(const Options& options, const char* command, const std::string& file,
             const std::string& text) {
  if (!options.quiet) Line(command, file, text);
}

void Verbose(const Options& options, const char* command, const std::string& text) {
  if (options.verbose) Line(command, "", text);
}

std::string Records(uint64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }
std::string RecordsWere(uint64_t n) { return Records(n) + (n == 1 ? " was" : " were"); }

void ResetConsole() {
  std::clearerr(stdout);
  std::clearerr(stderr);
}

int FinishConsole(const char* command, int exitCode) {
  // The flush pushes out text still in the buffer, whose failure would otherwise go unseen; ferror
  // catches an earlier write that failed.
  bool outFailed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  bool errFailed = std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
  // A command that failed has said why already.
  if (outFailed && exitCode == kExitOk) {
    // errFailed is already recorded, so this clear does not hide an earlier failure.
    std::clearerr(stderr);
    Line(command, "", "standard output could not be written (a full disk or a closed pipe)");
    std::fflush(stderr);
  }
  if ((outFailed || errFailed) && exitCode == kExitOk) return kExitFailure;
  return exitCode;
}

}  // namespace kdxutil
