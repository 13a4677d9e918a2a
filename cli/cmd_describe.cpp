// kdxutil describe DESCFILE [-o REPORT]: reads a whole-file description
// and writes the statistics report of the file it describes, so that a
// description can be checked before anything is created. Without -o the
// report goes to standard output.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/description.h"
#include "cli/messages.h"
#include "cli/temp_file.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

// Copies a report to standard output with the line ends of the platform's
// text output (the report file holds CR LF).
bool CopyToStdout(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  int c, held = -1;
  while ((c = std::fgetc(f)) != EOF) {
    if (held == '\r' && c != '\n') std::putchar('\r');
    held = c;
    if (c != '\r') std::putchar(c);
  }
  if (held == '\r') std::putchar('\r');
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok && std::fflush(stdout) == 0;
}

}  // namespace

int RunDescribe(int argc, char** argv, const Options&) {
  const char* descFile = nullptr;
  const char* reportFile = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kdxutil describe: %s needs a file name\n", argv[i]);
        return kExitUsage;
      }
      reportFile = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "kdxutil describe: unknown option %s\n", argv[i]);
      return kExitUsage;
    } else if (descFile == nullptr) {
      descFile = argv[i];
    } else {
      descFile = nullptr;
      break;
    }
  }
  if (descFile == nullptr) {
    std::fprintf(stderr, "usage: kdxutil describe DESCFILE [-o REPORT]\n");
    return kExitUsage;
  }

  std::vector<uint8_t> stat;
  if (!ReadDescription(descFile, &stat)) return kExitFailure;

  std::optional<TempFile> temp;
  bool toStdout = reportFile == nullptr;
  if (toStdout) {
    temp.emplace("report.txt");
    if (!temp->ok()) {
      std::fprintf(stderr, "kdxutil describe: cannot make a temporary file for the report\n");
      return kExitFailure;
    }
    reportFile = temp->path().c_str();
  }
  int32_t status = 0;
  uint16_t result = KDXStatToReport(0, stat.data(), descFile, reportFile, &status);
  if (result != KDX_OK) {
    std::fprintf(stderr, "%s: report: %s\n", descFile, Message(result, status).c_str());
    return ExitCodeFor(result, status);
  }
  if (toStdout && !CopyToStdout(temp->path())) {
    std::fprintf(stderr, "kdxutil describe: the report could not be written out\n");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kdxutil
