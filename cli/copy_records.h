// The copy that kdxutil copy and kdxutil clone share: the KDXCopy call of
// their record loop, and the line that tells the user how it ended.
#ifndef KDX_CLI_COPY_RECORDS_H_
#define KDX_CLI_COPY_RECORDS_H_

#include <cstdint>
#include <string>

#include "cli/record_loop.h"

namespace kdxutil {

// Reading orders of KDXCopy besides a key number.
constexpr int kCopyPhysical = -1;
constexpr int kCopyFirstKey = -2;

// Copies every record of `source` into `target` in the reading order
// `order` (a key number, kCopyPhysical or kCopyFirstKey), calling back the
// record loop's progress; returns the result and stores the detail.
uint16_t CopyRecords(const std::string& source, const std::string& target,
                     const char* sourceOwner, const char* targetOwner, int order,
                     int32_t* detail);

// The target as the copy found it: its records before the copy, its owner
// name, and whether it is kept when the copy fails.
struct CopyTarget {
  uint32_t before = 0;
  const char* owner = nullptr;
  bool kept = true;
  // Where the target's file is, when not under its name (a clone built
  // beside it): its size tells a write limit's cause.
  std::string file;
};

// How the copy ended ("N records copied from SOURCE" on TARGET, or what
// stopped it), counting the records skipped as duplicates out of the
// source's `total`, and saying when the target kept a long record cut
// short after them.
LoopMessage CopyEnd(const LoopOutcome& o, const std::string& source, const std::string& target,
                    uint32_t total, const CopyTarget& held);

// "N records inserted, M skipped: a unique key already held their key
// value (result/detail)", from the records inserted and the records read.
std::string SkippedDuplicates(uint64_t inserted, uint64_t read, int32_t result, int32_t detail);

}  // namespace kdxutil

#endif  // KDX_CLI_COPY_RECORDS_H_
