// kdxutil: the command-line host of the kdxut32 library. Each subcommand
// runs one operation through the public interface and prints a clear line
// for its outcome.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/messages.h"
#include "kdxut32.h"

namespace {

const char kUsage[] =
    "usage: kdxutil [--quiet] COMMAND [ARGS]\n"
    "\n"
    "Maintenance of the data files of the keyed-file record manager.\n"
    "\n"
    "Commands:\n"
    "%s"
    "\n"
    "Options:\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "  --quiet      no progress display\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error, 3 finished with skipped\n"
    "duplicates, 130 cancelled.\n";

}  // namespace

int main(int argc, char** argv) {
  kdxutil::Options options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(kUsage, kdxutil::CommandSummary().c_str());
      return kdxutil::kExitOk;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("kdxutil %s\n", KDXUTIL_VERSION);
      return kdxutil::kExitOk;
    }
    if (std::strcmp(argv[i], "--quiet") == 0 || std::strcmp(argv[i], "-q") == 0) {
      options.quiet = true;
      continue;
    }
    std::fprintf(stderr, "kdxutil: unknown option %s (try --help)\n", argv[i]);
    return kdxutil::kExitUsage;
  }
  if (i >= argc) {
    std::fprintf(stderr, kUsage, kdxutil::CommandSummary().c_str());
    return kdxutil::kExitUsage;
  }
  return kdxutil::RunCommand(argv[i], argc - i - 1, argv + i + 1, options);
}
