// kdxutil stat: the statistics report of a data file.
#ifndef KDX_CLI_CMD_STAT_H_
#define KDX_CLI_CMD_STAT_H_

#include <cstdint>

#include "cli/commands.h"
#include "rmapi32.h"

namespace kdxutil {

// kdxutil stat DATAFILE [-o REPORT] [owner options]
int RunStat(int argc, char** argv, const Options& options);

// The record manager entry the command calls (RmCall unless replaced; null
// restores it). For tests that script the record manager.
using StatEngineEntry = uint16_t(RM_API*)(uint16_t, void*, void*, uint32_t*, void*, uint8_t,
                                          uint8_t);
void SetStatEngineEntry(StatEngineEntry entry);

}  // namespace kdxutil

#endif  // KDX_CLI_CMD_STAT_H_
