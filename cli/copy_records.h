// The copy that kdxutil copy and kdxutil clone share: KDXCopy with the
// progress display, and the line that tells the user how it ended.
#ifndef KDX_CLI_COPY_RECORDS_H_
#define KDX_CLI_COPY_RECORDS_H_

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "cli/progress_display.h"

namespace kdxutil {

// Reading orders of KDXCopy besides a key number.
constexpr int kCopyPhysical = -1;
constexpr int kCopyFirstKey = -2;

struct CopyOutcome {
  uint16_t result;
  int32_t detail;
  uint32_t count;  // records inserted into the target
};

// Copies every record of `source` into `target` in the reading order
// `order` (a key number, kCopyPhysical or kCopyFirstKey), showing progress
// on `display` out of `total` records (0: unknown).
CopyOutcome CopyRecords(const char* command, const char* source, const char* target, const char* sourceOwner,
                        const char* targetOwner, int order, uint32_t total,
                        const Options& options, ProgressDisplay* display);

// Prints how the copy ended ("kdxutil COMMAND: TARGET: ..." on standard
// error; the success summary unless --quiet), counting the records skipped
// as duplicates out of the source's `total`, and returns the exit code.
int ReportCopyEnd(const char* command, const CopyOutcome& outcome, const char* source,
                  const char* target, uint32_t total, const Options& options);

// "N records inserted, M skipped: a unique key already held their key
// value (result/detail)", from the records inserted and the records read.
std::string SkippedDuplicates(uint64_t inserted, uint64_t read, int32_t result, int32_t detail);

}  // namespace kdxutil

#endif  // KDX_CLI_COPY_RECORDS_H_
