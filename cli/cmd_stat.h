// kdxutil stat: the statistics report of a data file.
#ifndef KDX_CLI_CMD_STAT_H_
#define KDX_CLI_CMD_STAT_H_

#include <cstdint>

#include "cli/commands.h"
#include "cli/record_manager.h"

namespace kdxutil {

// kdxutil stat DATAFILE [-o REPORT] [owner options]
int RunStat(int argc, char** argv, const Options& options);

// The record manager entry the command calls (RmCall unless replaced; null
// restores it). For tests that script the record manager.
using StatEngineEntry = EngineEntry;
inline void SetStatEngineEntry(StatEngineEntry entry) { SetEngineEntry(entry); }

}  // namespace kdxutil

#endif  // KDX_CLI_CMD_STAT_H_
