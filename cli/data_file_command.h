// The command line of kdxutil's commands over one data file,
//   DATAFILE [-o FILE] [owner options]   (and -h/--help, "--"),
// and what each of them does first: check the name, resolve the owner
// name and read the file's statistics.
#ifndef KDX_CLI_DATA_FILE_COMMAND_H_
#define KDX_CLI_DATA_FILE_COMMAND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/owner_options.h"

namespace kdxutil {

struct DataFileCommand {
  std::string dataFile;
  std::string outFile;  // with haveOutFile; otherwise standard output
  bool haveOutFile = false;
  OwnerOption owner;
  std::vector<uint8_t> stat;  // the data file's statistics

  const char* out() const { return haveOutFile ? outFile.c_str() : nullptr; }
};

// Parses the arguments of `command` (whose `usage` text is printed with a
// usage error or for --help), checks the data file name, resolves the
// owner name and reads the statistics. True to go on; false with
// *exitCode set (kExitOk after --help, kExitUsage, kExitFailure) and the
// reason printed.
bool PrepareDataFileCommand(int argc, char** argv, const char* command, const char* usage,
                            DataFileCommand* c, int* exitCode);

}  // namespace kdxutil

#endif  // KDX_CLI_DATA_FILE_COMMAND_H_
