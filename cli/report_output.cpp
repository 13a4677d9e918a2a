// Statistics reports of kdxutil, to a file or to standard output.
#include "cli/report_output.h"

#include <cstdio>
#include <string>

#include "cli/messages.h"
#include "cli/temp_file.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

// Copies the text file to standard output with the line ends of the
// platform (standard output is a text stream).
bool PrintTextFile(const std::string& path) {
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

int WriteTextOutput(const char* outFile, const char* what, const char* command,
                    const std::function<uint16_t(const char* path, int32_t* status)>& write) {
  TempFile temp;
  bool toStdout = outFile == nullptr;
  if (toStdout) {
    if (!temp.Create("output.txt")) {
      std::fprintf(stderr, "kdxutil: cannot create a temporary %s file\n", what);
      return kExitFailure;
    }
    outFile = temp.path().c_str();
  }
  int32_t status = 0;
  uint16_t result = write(outFile, &status);
  if (result != KDX_OK) {
    std::fprintf(stderr, "kdxutil: %s: %s\n", command, Message(result, status).c_str());
    return ExitCodeFor(result, status);
  }
  if (toStdout && !PrintTextFile(temp.path())) {
    std::fprintf(stderr, "kdxutil: cannot copy the %s to standard output\n", what);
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
