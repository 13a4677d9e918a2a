// kdxutil stat: opens a data file on the record manager, reads its
// statistics, closes it, and writes the statistics report, either to the
// file named by -o or, through a private temporary file, to standard output.
#include "cli/cmd_stat.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/owner_options.h"
#include "cli/temp_file.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

const char kStatUsage[] =
    "usage: kdxutil stat DATAFILE [-o REPORT] [--owner-prompt | --owner-file FILE |\n"
    "                                          --owner-env VAR]\n"
    "Writes the statistics report of DATAFILE to REPORT, or to standard output.\n";

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "kdxutil: stat: %s\n%s", problem.c_str(), kStatUsage);
  return kExitUsage;
}

// An unknown option, named without anything after an "=" (which could be a
// secret typed in the wrong place).
std::string OptionName(const char* arg) {
  std::string name(arg);
  size_t eq = name.find('=');
  return eq == std::string::npos ? name : name.substr(0, eq) + "=...";
}

// Reads the statistics, printing what went wrong on a failure.
bool ReadStatistics(const std::string& dataFile, const char* owner, std::vector<uint8_t>* stat) {
  std::string problem;
  if (ReadDataFileStatistics(dataFile, owner, stat, &problem)) return true;
  std::fprintf(stderr, "kdxutil: %s\n", problem.c_str());
  return false;
}

// Copies the report to standard output with the line ends of the platform
// (standard output is a text stream).
bool PrintReport(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  bool pendingCr = false;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (pendingCr && c != '\n') std::fputc('\r', stdout);
    pendingCr = c == '\r';
    if (!pendingCr) std::fputc(c, stdout);
  }
  if (pendingCr) std::fputc('\r', stdout);
  bool readOk = std::ferror(in) == 0;
  std::fclose(in);
  return readOk && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

}  // namespace

int RunStat(int argc, char** argv, const Options&) {
  std::string dataFile, reportFile;
  bool haveDataFile = false, haveReportFile = false, optionsDone = false;
  OwnerOption owner;
  for (int i = 0; i < argc; ++i) {
    std::string error;
    const char* arg = argv[i];
    if (!optionsDone && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsDone = true;
      } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
        std::printf("%s", kStatUsage);
        return kExitOk;
      } else if (std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0) {
        if (i + 1 >= argc) return UsageError(std::string(arg) + " needs a file name");
        reportFile = argv[++i];
        haveReportFile = true;
      } else if (owner.Parse(argc, argv, &i, &error)) {
        if (!error.empty()) return UsageError(error);
      } else {
        return UsageError("unknown option " + OptionName(arg));
      }
      continue;
    }
    if (haveDataFile) return UsageError("more than one data file given");
    dataFile = arg;
    haveDataFile = true;
  }
  if (!haveDataFile) return UsageError("no data file given");
  if (dataFile.size() > KDX_MAX_FILE_NAME) {
    std::fprintf(stderr, "kdxutil: the data file name is longer than %d characters\n",
                 KDX_MAX_FILE_NAME);
    return kExitFailure;
  }
  std::string error;
  if (!owner.Resolve(dataFile.c_str(), &error)) {
    std::fprintf(stderr, "kdxutil: %s\n", error.c_str());
    return kExitFailure;
  }

  std::vector<uint8_t> stat;
  if (!ReadStatistics(dataFile, owner.c_str(), &stat)) return kExitFailure;

  TempFile temp;
  if (!haveReportFile) {
    if (!temp.Create("report.txt")) {
      std::fprintf(stderr, "kdxutil: cannot create a temporary report file\n");
      return kExitFailure;
    }
    reportFile = temp.path();
  }
  int32_t status = 0;
  uint16_t result = KDXStatToReport(0, stat.data(), dataFile.c_str(), reportFile.c_str(), &status);
  if (result != KDX_OK) {
    std::fprintf(stderr, "kdxutil: stat: %s\n", Message(result, status).c_str());
    return ExitCodeFor(result, status);
  }
  if (!haveReportFile && !PrintReport(reportFile)) {
    std::fprintf(stderr, "kdxutil: cannot copy the report to standard output\n");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kdxutil
