// kdxutil stat: opens a data file on the record manager, reads its
// statistics, closes it, and writes the statistics report (or, with
// --json, the statistics as JSON), either to the file named by -o or,
// through a private temporary file, to standard output.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/data_file_command.h"
#include "cli/io_seam.h"
#include "cli/messages.h"
#include "cli/report_output.h"
#include "cli/stat_json.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

uint16_t WriteJsonFile(const std::string& json, const char* path, int32_t* status) {
  std::FILE* f = SeamOpen(path, "wb");
  bool ok = f != nullptr && SeamWrite(json.data(), json.size(), f) == json.size();
  if (f != nullptr) ok = SeamClose(f) && ok;
  *status = ok ? 0 : KDX_D_TEXT_FILE;
  return ok ? KDX_OK : KDX_FILE_FAILED;
}

}  // namespace

int RunStat(Invocation& in) {
  DataFileCommand c;
  int exitCode = kExitOk;
  if (!PrepareDataFileCommand(in, &c, &exitCode)) return exitCode;
  if (!in.Given("--json")) return WriteStatReport(c.stat.data(), c.dataFile.c_str(), c.out(), "stat");
  std::string text = StatJson(c.stat.data(), c.dataFile);
  return WriteTextOutput(c.out(), "statistics", "stat", [&](const char* path, int32_t* status) {
    return WriteJsonFile(text, path, status);
  });
}

}  // namespace kdxutil
