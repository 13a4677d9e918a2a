// kdxutil clone SOURCE TARGET: creates TARGET with SOURCE's layout (its
// keys, segments, flags, ACS definitions and page size, or the page size
// given) and copies every record of SOURCE into it: a compacted copy, in
// key order when a key is given. A clone that fails or is cancelled is
// removed unless the user asks to keep it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/copy_records.h"
#include "cli/data_file_create.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/owner_options.h"
#include "cli/same_file.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "rm_status.h"

namespace kdxutil {

namespace {

const char kCloneUsage[] =
    "usage: kdxutil clone SOURCE TARGET [--key N] [--page N] [--force] [--keep-partial]\n"
    "                     [--owner-prompt | --owner-file F | --owner-env VAR]\n"
    "Creates TARGET with the layout of SOURCE and copies every record into it.\n"
    "  --key N          insert the records in the order of key N (0 to 118);\n"
    "                   default: physical order\n"
    "  --page N         page size of TARGET (512 to 4096, a multiple of 512);\n"
    "                   default: the page size of SOURCE\n"
    "  --force          replace TARGET if it exists (it is refused otherwise)\n"
    "  --keep-partial   keep TARGET when the copy fails or is cancelled\n"
    "  --owner-...      the owner name of SOURCE; TARGET gets the same one\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "kdxutil clone: %s\n%s", problem.c_str(), kCloneUsage);
  return kExitUsage;
}

}  // namespace

int RunClone(int argc, char** argv, const Options& options) {
  const char* files[2] = {nullptr, nullptr};
  int fileCount = 0;
  int order = kCopyPhysical, page = 0;
  bool force = false, keepPartial = false;
  OwnerOption owner("");
  std::string error;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      std::printf("%s", kCloneUsage);
      return kExitOk;
    }
    if (owner.Parse(argc, argv, &i, &error)) {
      if (!error.empty()) return Usage(error);
      continue;
    }
    if (std::strcmp(a, "--key") == 0) {
      if (order != kCopyPhysical || i + 1 >= argc || !ParseKeyNumber(argv[++i], &order))
        return Usage("--key takes one key number from 0 to 118");
    } else if (std::strcmp(a, "--page") == 0) {
      if (page != 0 || i + 1 >= argc || !ParsePageSize(argv[++i], &page))
        return Usage("--page takes one page size: 512, 1024, ... 4096");
    } else if (std::strcmp(a, "--force") == 0) {
      force = true;
    } else if (std::strcmp(a, "--keep-partial") == 0) {
      keepPartial = true;
    } else if (a[0] == '-' && a[1] != '\0') {
      return Usage("unknown option " + OptionName(a));
    } else {
      if (fileCount == 2) return Usage("too many file names");
      files[fileCount++] = a;
    }
  }
  if (fileCount < 2) return Usage("SOURCE and TARGET are required");
  const char* source = files[0];
  const char* target = files[1];
  if (SameFile(source, target))
    return Usage(std::string(source) + " and " + target + " are the same file");
  if (std::strlen(target) > KDX_MAX_FILE_NAME) {
    std::fprintf(stderr, "kdxutil clone: the target file name is longer than %d characters\n",
                 KDX_MAX_FILE_NAME);
    return kExitFailure;
  }
  if (!owner.Resolve("the source", &error)) {
    std::fprintf(stderr, "kdxutil clone: %s\n", error.c_str());
    return kExitFailure;
  }

  // The source's statistics are the target's layout. The source stays open
  // until the copy is done, so that the copy shares the records loaded.
  HeldDataFile held;
  std::vector<uint8_t> layout;
  std::string problem;
  if (!held.Open(source, owner.c_str(), &problem) || !held.Statistics(&layout, &problem)) {
    std::fprintf(stderr, "kdxutil clone: %s\n", problem.c_str());
    return kExitFailure;
  }
  uint32_t total = kdx::GetU32(layout.data(), KDX_FS_RECORD_COUNT);
  if (page != 0) kdx::PutU16(layout.data(), KDX_FS_PAGE_SIZE, static_cast<uint16_t>(page));

  uint16_t status = CreateDataFile(target, layout, owner.c_str(), force);
  if (status == RM_STATUS_FILE_EXISTS) {
    std::fprintf(stderr, "kdxutil clone: %s exists; give --force to replace it\n", target);
    return kExitFailure;
  }
  if (status != 0) {
    std::fprintf(stderr, "kdxutil clone: step 1 of 2, create: cannot create %s: record manager "
                         "status %u\n", target, static_cast<unsigned>(status));
    return kExitFailure;
  }

  CopyOutcome o = CopyRecords(source, target, owner.c_str(), owner.c_str(), order, total, options);
  held.Close();
  if (o.result == KDX_OK) {
    std::printf("cloned %lu records from %s into %s\n", static_cast<unsigned long>(o.count),
                source, target);
    return kExitOk;
  }
  int exit = ReportCopyEnd("clone", o, source, target);
  if (exit == kExitDuplicates) return exit;
  if (keepPartial) {
    std::fprintf(stderr, "kdxutil clone: step 2 of 2, copy, did not finish; %s is kept\n", target);
  } else if (std::remove(target) == 0) {
    std::fprintf(stderr, "kdxutil clone: step 2 of 2, copy, did not finish; %s was removed\n",
                 target);
  } else {
    std::fprintf(stderr, "kdxutil clone: step 2 of 2, copy, did not finish; %s could not be "
                         "removed\n", target);
  }
  return exit;
}

}  // namespace kdxutil
