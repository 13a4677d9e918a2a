// The command line of kdxutil's commands over one data file,
//   DATAFILE [-o FILE|-] [owner options] [the command's own options]
// and what each of them does first: refuse an output that is the data
// file itself, check the name, resolve the owner name and read the file's
// statistics.
#ifndef KDX_CLI_DATA_FILE_COMMAND_H_
#define KDX_CLI_DATA_FILE_COMMAND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"

namespace kdxutil {

struct DataFileCommand {
  std::string dataFile;
  std::string outFile;  // with haveOutFile; otherwise standard output
  bool haveOutFile = false;
  std::vector<uint8_t> stat;  // the data file's statistics
  Options options;

  // The output file, or null for standard output ("-" or none).
  const char* out() const { return haveOutFile ? outFile.c_str() : nullptr; }
};

// Takes the data file and -o of a command that declares "--output" and
// "--owner", checks the data file name, resolves the owner name and reads
// the statistics. True to go on; false with *exitCode set (kExitUsage,
// kExitFailure) and the reason printed.
bool PrepareDataFileCommand(Invocation& in, DataFileCommand* c, int* exitCode);

}  // namespace kdxutil

#endif  // KDX_CLI_DATA_FILE_COMMAND_H_
