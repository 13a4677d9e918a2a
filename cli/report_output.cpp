// Statistics reports of kdxutil, to a file or to standard output.
#include "cli/report_output.h"

#include <cstdio>
#include <string>

#include "cli/messages.h"
#include "cli/temp_file.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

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

int WriteStatReport(const uint8_t* stat, const char* title, const char* reportFile,
                    const char* command) {
  TempFile temp;
  bool toStdout = reportFile == nullptr;
  if (toStdout) {
    if (!temp.Create("report.txt")) {
      std::fprintf(stderr, "kdxutil: cannot create a temporary report file\n");
      return kExitFailure;
    }
    reportFile = temp.path().c_str();
  }
  int32_t status = 0;
  uint16_t result = KDXStatToReport(0, stat, title, reportFile, &status);
  if (result != KDX_OK) {
    std::fprintf(stderr, "kdxutil: %s: %s\n", command, Message(result, status).c_str());
    return ExitCodeFor(result, status);
  }
  if (toStdout && !PrintReport(temp.path())) {
    std::fprintf(stderr, "kdxutil: cannot copy the report to standard output\n");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kdxutil
