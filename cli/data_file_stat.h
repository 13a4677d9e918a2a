// A data file's statistics read straight from the record manager for
// kdxutil's commands: open (with the owner name, if any), statistics, close.
#ifndef KDX_CLI_DATA_FILE_STAT_H_
#define KDX_CLI_DATA_FILE_STAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/record_manager.h"

namespace kdxutil {

// Fills *stat (KDX_STAT_BUFFER_SIZE bytes) with the statistics of the data
// file `path` (at most 254 characters). On a record manager failure returns
// false with *problem saying which call failed and its status.
bool ReadDataFileStatistics(const std::string& path, const char* owner, std::vector<uint8_t>* stat,
                            std::string* problem);

// The record manager entry these calls use (RmCall unless replaced; null
// restores it). For tests that script the record manager.
using StatEngineEntry = EngineEntry;
inline void SetStatEngineEntry(StatEngineEntry entry) { SetEngineEntry(entry); }

}  // namespace kdxutil

#endif  // KDX_CLI_DATA_FILE_STAT_H_
