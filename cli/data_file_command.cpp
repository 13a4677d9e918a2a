// Parsing and preparing kdxutil's commands over one data file.
#include "cli/data_file_command.h"

#include <cstdio>
#include <cstring>

#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

bool UsageError(const char* command, const char* usage, const std::string& problem,
                int* exitCode) {
  std::fprintf(stderr, "kdxutil: %s: %s\n%s", command, problem.c_str(), usage);
  *exitCode = kExitUsage;
  return false;
}

bool Failure(const std::string& problem, int* exitCode) {
  std::fprintf(stderr, "kdxutil: %s\n", problem.c_str());
  *exitCode = kExitFailure;
  return false;
}

}  // namespace

bool PrepareDataFileCommand(int argc, char** argv, const char* command, const char* usage,
                            DataFileCommand* c, int* exitCode) {
  bool haveDataFile = false, optionsDone = false;
  for (int i = 0; i < argc; ++i) {
    std::string error;
    const char* arg = argv[i];
    if (!optionsDone && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsDone = true;
      } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
        std::printf("%s", usage);
        *exitCode = kExitOk;
        return false;
      } else if (std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0) {
        if (i + 1 >= argc)
          return UsageError(command, usage, std::string(arg) + " needs a file name", exitCode);
        c->outFile = argv[++i];
        c->haveOutFile = true;
      } else if (c->owner.Parse(argc, argv, &i, &error)) {
        if (!error.empty()) return UsageError(command, usage, error, exitCode);
      } else {
        return UsageError(command, usage, "unknown option " + OptionName(arg), exitCode);
      }
      continue;
    }
    if (haveDataFile) return UsageError(command, usage, "more than one data file given", exitCode);
    c->dataFile = arg;
    haveDataFile = true;
  }
  if (!haveDataFile) return UsageError(command, usage, "no data file given", exitCode);
  if (c->dataFile.size() > KDX_MAX_FILE_NAME)
    return Failure("the data file name is longer than " + std::to_string(KDX_MAX_FILE_NAME) +
                       " characters",
                   exitCode);
  std::string error;
  if (!c->owner.Resolve(c->dataFile.c_str(), &error)) return Failure(error, exitCode);
  std::string problem;
  if (!ReadDataFileStatistics(c->dataFile, c->owner.c_str(), &c->stat, &problem))
    return Failure(problem, exitCode);
  return true;
}

}  // namespace kdxutil
