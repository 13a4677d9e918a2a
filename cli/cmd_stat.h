// kdxutil stat: the statistics report of a data file.
#ifndef KDX_CLI_CMD_STAT_H_
#define KDX_CLI_CMD_STAT_H_

#include "cli/options.h"
#include "cli/data_file_stat.h"  // SetStatEngineEntry scripts its record manager calls

namespace kdxutil {

// kdxutil stat DATAFILE [-o REPORT] [owner options]
int RunStat(int argc, char** argv, const Options& options);

}  // namespace kdxutil

#endif  // KDX_CLI_CMD_STAT_H_
