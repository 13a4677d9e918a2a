// kdxutil save: writes every record of a data file to a sequential file, in
// physical order, in the order of a key (--key N) or in the order of an
// external index file (--index FILE), with a progress display.
#include "cli/cmd_save.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/owner_options.h"
#include "cli/progress_display.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

const char kSaveUsage[] =
    "usage: kdxutil save DATAFILE SEQFILE [--key N | --index INDEXFILE]\n"
    "                    [--owner-prompt | --owner-file F | --owner-env VAR]\n"
    "                    [--index-owner-prompt | --index-owner-file F | --index-owner-env VAR]\n"
    "  --key N        save in the order of key N (0 to 118); default: physical order\n"
    "  --index FILE   save in the order of an external index file\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "kdxutil save: %s\n%s", problem, kSaveUsage);
  return kExitUsage;
}

}  // namespace

int RunSave(int argc, char** argv, const Options& options) {
  const char* files[2] = {nullptr, nullptr};
  int fileCount = 0;
  const char* indexFile = nullptr;
  int key = -1;
  bool keyGiven = false;
  OwnerOption owner(""), indexOwner("index-");
  std::string error;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (owner.Parse(argc, argv, &i, &error) || indexOwner.Parse(argc, argv, &i, &error)) {
      if (!error.empty()) return Usage(error.c_str());
      continue;
    }
    if (std::strcmp(a, "--key") == 0 || std::strcmp(a, "--index") == 0) {
      if (i + 1 >= argc) return Usage((std::string(a) + " needs a value").c_str());
      const char* v = argv[++i];
      if (a[2] == 'k') {
        if (keyGiven || !ParseKeyNumber(v, &key))
          return Usage("--key takes one key number from 0 to 118");
        keyGiven = true;
      } else {
        if (indexFile != nullptr) return Usage("--index is given twice");
        indexFile = v;
      }
      continue;
    }
    if (a[0] == '-' && a[1] != '\0') return Usage((std::string("unknown option ") + a).c_str());
    if (fileCount == 2) return Usage("too many file names");
    files[fileCount++] = a;
  }
  if (fileCount < 2) return Usage("DATAFILE and SEQFILE are required");
  if (keyGiven && indexFile != nullptr) return Usage("--key and --index exclude each other");
  if (indexOwner.given() && indexFile == nullptr) return Usage("an index owner name needs --index");
  if (!owner.Resolve("the data file", &error) || !indexOwner.Resolve("the index file", &error)) {
    std::fprintf(stderr, "kdxutil save: %s\n", error.c_str());
    return kExitFailure;
  }

  // Held open until the save is done, so that the save's own open shares
  // the records already loaded rather than reading the file once more.
  HeldDataFile held;
  ProgressDisplay display("saving", "records", HeldRecordCount(&held, files[0], owner.c_str()),
                          options.quiet);
  BeginOperationProgress(&display);
  int32_t detail = 0;
  uint16_t result =
      KDXSave(0, files[0], files[1], indexFile, static_cast<uint32_t>(key & 0xFFFF), owner.c_str(),
              indexOwner.c_str(), kProgressInterval, &detail, OperationCallback, 0);
  held.Close();
  display.Finish();
  uint32_t count = LastProgressCount();

  if (result == KDX_OK) {
    std::printf("saved %lu records from %s to %s\n", static_cast<unsigned long>(count), files[0],
                files[1]);
    return kExitOk;
  }
  if (result == KDX_CANCELLED) {
    std::fprintf(stderr, "kdxutil save: cancelled; %s holds %lu records\n", files[1],
                 static_cast<unsigned long>(count));
    return kExitCancelled;
  }
  std::fprintf(stderr, "kdxutil save: %s\n", Message(result, detail).c_str());
  return ExitCodeFor(result, detail);
}

}  // namespace kdxutil
