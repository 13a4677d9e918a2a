// kdxutil describe [--key] DESCFILE [--normalize] [-o OUT]: reads a
// whole-file description (or, with --key, the description of one key, as
// an external index is built over) and writes the statistics report of the
// file it describes, so that a description can be checked before anything
// is created. With --normalize it writes the description itself again
// instead, in the description writer's canonical form (the same comment,
// every item in its place, lines of at most 70 characters), for
// descriptions kept under version control. Without -o the output goes to
// standard output.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/description.h"
#include "cli/description_output.h"
#include "cli/messages.h"
#include "cli/owner_options.h"
#include "cli/report_output.h"
#include "kdxut32.h"

namespace kdxutil {

int RunDescribe(int argc, char** argv, const Options&) {
  const char* descFile = nullptr;
  const char* reportFile = nullptr;
  bool keyOnly = false, normalize = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--key") == 0) {
      keyOnly = true;
    } else if (std::strcmp(argv[i], "--normalize") == 0) {
      normalize = true;
    } else if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kdxutil: describe: %s needs a file name\n", argv[i]);
        return kExitUsage;
      }
      reportFile = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "kdxutil: describe: unknown option %s\n",
                   OptionName(argv[i]).c_str());
      return kExitUsage;
    } else if (descFile == nullptr) {
      descFile = argv[i];
    } else {
      descFile = nullptr;
      break;
    }
  }
  if (descFile == nullptr) {
    std::fprintf(stderr, "usage: kdxutil describe [--key] DESCFILE [--normalize] [-o OUT]\n");
    return kExitUsage;
  }

  uint16_t layout = keyOnly ? KDX_LAYOUT_KEY : KDX_LAYOUT_FILE;
  std::vector<uint8_t> stat;
  if (normalize) {
    // Read whole before anything is written, so OUT may be DESCFILE itself.
    std::string comment;
    std::vector<uint8_t> sources;
    if (!ReadDescription(descFile, &stat, layout, &comment, &sources)) return kExitFailure;
    return WriteDescriptionFile(stat.data(), comment, sources.data(), layout, reportFile,
                                "describe");
  }
  if (!ReadDescription(descFile, &stat, layout)) return kExitFailure;
  if (keyOnly) {
    std::vector<uint8_t> key = stat;
    if (!KeyToFileLayout(key, &stat)) {
      std::fprintf(stderr, "kdxutil: describe: %s: the key does not end within %d segments\n",
                   descFile, KDX_MAX_SEGMENTS);
      return kExitFailure;
    }
  }
  // A description is of no existing file: its format version does not apply.
  stat[KDX_FS_FILE_VERSION] = 0xFF;

  return WriteStatReport(stat.data(), descFile, reportFile, "describe");
}

}  // namespace kdxutil
