// kdxutil stat: opens a data file on the record manager, reads its
// statistics, closes it, and writes the statistics report, either to the
// file named by -o or, through a private temporary file, to standard output.
#include "cli/cmd_stat.h"


#include "cli/data_file_command.h"
#include "cli/messages.h"
#include "cli/report_output.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

const char kStatUsage[] =
    "usage: kdxutil stat DATAFILE [-o REPORT] [--owner-prompt | --owner-file FILE |\n"
    "                                          --owner-env VAR]\n"
    "Writes the statistics report of DATAFILE to REPORT, or to standard output.\n";

}  // namespace

int RunStat(int argc, char** argv, const Options&) {
  DataFileCommand c;
  int exitCode = kExitOk;
  if (!PrepareDataFileCommand(argc, argv, "stat", kStatUsage, &c, &exitCode)) return exitCode;
  return WriteStatReport(c.stat.data(), c.dataFile.c_str(), c.out(), "stat");
}

}  // namespace kdxutil
