// kdxutil copy SOURCE TARGET: inserts every record of one data file into
// another existing data file, in physical order, in the order of a key, or
// in the order of the source's first key, with a progress display.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/copy_records.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/owner_options.h"
#include "cli/same_file.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

const char kCopyUsage[] =
    "usage: kdxutil copy SOURCE TARGET [--physical | --key N | --first-key]\n"
    "                    [--owner-prompt | --owner-file F | --owner-env VAR]\n"
    "                    [--target-owner-prompt | --target-owner-file F | --target-owner-env VAR]\n"
    "Inserts every record of SOURCE into the existing data file TARGET; records\n"
    "TARGET already holds stay, and records its keys reject as duplicates are\n"
    "skipped (exit 3).\n"
    "  --physical     read SOURCE in physical order (the default)\n"
    "  --key N        read SOURCE in the order of its key N (0 to 118)\n"
    "  --first-key    read SOURCE in the order of its first key\n"
    "  --owner-...    the owner name of SOURCE; --target-owner-... that of TARGET\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "kdxutil copy: %s\n%s", problem.c_str(), kCopyUsage);
  return kExitUsage;
}

}  // namespace

int RunCopy(int argc, char** argv, const Options& options) {
  const char* files[2] = {nullptr, nullptr};
  int fileCount = 0;
  int order = kCopyPhysical;
  bool orderGiven = false;
  OwnerOption owner(""), targetOwner("target-");
  std::string error;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      std::printf("%s", kCopyUsage);
      return kExitOk;
    }
    if (owner.Parse(argc, argv, &i, &error) || targetOwner.Parse(argc, argv, &i, &error)) {
      if (!error.empty()) return Usage(error);
      continue;
    }
    bool isKey = std::strcmp(a, "--key") == 0;
    if (isKey || std::strcmp(a, "--physical") == 0 || std::strcmp(a, "--first-key") == 0) {
      if (orderGiven) return Usage("give one of --physical, --key and --first-key");
      orderGiven = true;
      if (!isKey) {
        order = a[2] == 'p' ? kCopyPhysical : kCopyFirstKey;
      } else if (i + 1 >= argc || !ParseKeyNumber(argv[++i], &order)) {
        return Usage("--key takes one key number from 0 to 118");
      }
      continue;
    }
    if (a[0] == '-' && a[1] != '\0') return Usage("unknown option " + OptionName(a));
    if (fileCount == 2) return Usage("too many file names");
    files[fileCount++] = a;
  }
  if (fileCount < 2) return Usage("SOURCE and TARGET are required");
  // A copy into its own source would read the records it inserts.
  if (SameFile(files[0], files[1]))
    return Usage(std::string(files[0]) + " and " + files[1] + " are the same file");
  if (!owner.Resolve("the source", &error) || !targetOwner.Resolve("the target", &error)) {
    std::fprintf(stderr, "kdxutil copy: %s\n", error.c_str());
    return kExitFailure;
  }

  // Both files are opened here first, so that a file that cannot be opened
  // is named, and held open until the copy is done, so that the copy's own
  // opens share the records already loaded rather than reading them again.
  HeldDataFile heldSource, heldTarget;
  std::vector<uint8_t> stat;
  std::string problem;
  if (!heldSource.Open(files[0], owner.c_str(), &problem) ||
      !heldSource.Statistics(&stat, &problem) ||
      !heldTarget.Open(files[1], targetOwner.c_str(), &problem)) {
    std::fprintf(stderr, "kdxutil copy: %s\n", problem.c_str());
    return kExitFailure;
  }
  uint32_t total = kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT);
  CopyOutcome o = CopyRecords(files[0], files[1], owner.c_str(), targetOwner.c_str(), order, total,
                              options);
  heldTarget.Close();
  heldSource.Close();
  if (o.result == KDX_OK)
    std::printf("copied %lu records from %s into %s\n", static_cast<unsigned long>(o.count),
                files[0], files[1]);
  return ReportCopyEnd("copy", o, files[0], files[1]);
}

}  // namespace kdxutil
