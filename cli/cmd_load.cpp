// kdxutil load: inserts every record of a sequential file into an existing
// data file, with a display of how far into the file the load has come.
#include "cli/cmd_load.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/owner_options.h"
#include "cli/progress_display.h"
#include "cli/seq_scan.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

const char kLoadUsage[] =
    "usage: kdxutil load SEQFILE DATAFILE\n"
    "                    [--owner-prompt | --owner-file F | --owner-env VAR]\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "kdxutil load: %s\n%s", problem, kLoadUsage);
  return kExitUsage;
}

SeqScan* g_scan = nullptr;
uint64_t BytesReached(uint32_t count) { return g_scan->OffsetAfter(count); }

}  // namespace

int RunLoad(int argc, char** argv, const Options& options) {
  const char* files[2] = {nullptr, nullptr};
  int fileCount = 0;
  OwnerOption owner("");
  std::string error;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (owner.Parse(argc, argv, &i, &error)) {
      if (!error.empty()) return Usage(error.c_str());
      continue;
    }
    if (a[0] == '-' && a[1] != '\0') return Usage((std::string("unknown option ") + a).c_str());
    if (fileCount == 2) return Usage("too many file names");
    files[fileCount++] = a;
  }
  if (fileCount < 2) return Usage("SEQFILE and DATAFILE are required");
  if (!owner.Resolve("the data file", &error)) {
    std::fprintf(stderr, "kdxutil load: %s\n", error.c_str());
    return kExitFailure;
  }

  SeqScan scan;
  bool bytes = scan.Open(files[0]);
  g_scan = &scan;
  ProgressDisplay display("loading", bytes ? "bytes" : "records", bytes ? scan.size() : 0,
                          options.quiet);
  BeginOperationProgress(&display, bytes ? BytesReached : nullptr);
  int32_t detail = 0;
  uint16_t result = KDXLoad(0, files[0], files[1], owner.c_str(), kProgressInterval, &detail,
                            OperationCallback, 0);
  display.Finish();
  g_scan = nullptr;
  unsigned long count = LastProgressCount();

  if (result == KDX_OK) {
    std::printf("loaded %lu records from %s into %s\n", count, files[0], files[1]);
    return kExitOk;
  }
  if (result == KDX_CANCELLED) {
    std::fprintf(stderr, "kdxutil load: cancelled; %lu records were inserted into %s\n", count,
                 files[1]);
    return kExitCancelled;
  }
  if (result == KDX_RECMGR_FAILED && detail == 5) {
    std::fprintf(stderr,
                 "kdxutil load: %lu records inserted into %s; records rejected as duplicates "
                 "were skipped\n",
                 count, files[1]);
    return kExitDuplicates;
  }
  std::fprintf(stderr, "kdxutil load: %s\n", Message(result, detail).c_str());
  return ExitCodeFor(result, detail);
}

}  // namespace kdxutil
