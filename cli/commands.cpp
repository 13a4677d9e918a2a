// The command table of kdxutil. Each operation's subcommand joins this
// table when its operation lands.
#include "cli/commands.h"

#include <cstdio>
#include <cstring>

#include "cli/cmd_index.h"
#include "cli/cmd_load.h"
#include "cli/cmd_save.h"
#include "cli/cmd_stat.h"
#include "cli/messages.h"

namespace kdxutil {

namespace {

struct Command {
  const char* name;
  const char* args;
  const char* summary;
  int (*run)(int argc, char** argv, const Options& options);
};

const Command kCommands[] = {
    {"stat", "DATAFILE [-o REPORT] [owner options]", "write the statistics report of a data file",
     RunStat},
    {"save", "DATAFILE SEQFILE [--key N|--index FILE]", "save a data file to a sequential file",
     RunSave},
    {"load", "SEQFILE DATAFILE", "insert a sequential file's records into a data file", RunLoad},
    {"copy", "SOURCE TARGET [--key N|--first-key]", "insert every record of a data file into another",
     RunCopy},
    {"clone", "SOURCE TARGET [--key N] [--page N]", "create a data file like another and copy it",
     RunClone},
    {"index", "DATAFILE INDEXFILE --segment|--key-desc",
     "build an external index file over any key", RunIndex},
    {"create", "DESCFILE DATAFILE [owner options]", "create a data file from a description",
     RunCreate},
    {"describe", "[--key] DESCFILE [-o REPORT]", "check a description: report the file it describes",
     RunDescribe},
    {"describe", "[--key] DESCFILE --normalize [-o OUT]",
     "rewrite a description in canonical form", RunDescribe},
    {"schema", "DATAFILE [-o FILE.desc] [owner options]", "write the description of a data file",
     RunSchema},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

std::string CommandSummary() {
  std::string s;
  for (const Command& c : kCommands) {
    if (c.name == nullptr) continue;
    char line[256];
    std::snprintf(line, sizeof line, "  %-8s %-40s %s\n", c.name, c.args, c.summary);
    s += line;
  }
  if (s.empty()) s = "  (none yet)\n";
  return s;
}

int RunCommand(const char* name, int argc, char** argv, const Options& options) {
  for (const Command& c : kCommands)
    if (c.name != nullptr && std::strcmp(c.name, name) == 0) return c.run(argc, argv, options);
  std::fprintf(stderr, "kdxutil: unknown command %s (try --help)\n", name);
  return kExitUsage;
}

}  // namespace kdxutil
