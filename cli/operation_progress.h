// The progress callback that kdxutil hands to the record loops: it feeds the
// progress display, remembers the last count it was given, and answers the
// cancel request once Ctrl-C was pressed. One operation runs at a time.
#ifndef KDX_CLI_OPERATION_PROGRESS_H_
#define KDX_CLI_OPERATION_PROGRESS_H_

#include <cstdint>

#include "cli/progress_display.h"
#include "kdxut32.h"

namespace kdxutil {

// Records between two callback calls: often enough for a prompt Ctrl-C and
// a live display, rarely enough to cost nothing.
constexpr uint32_t kProgressInterval = 16;

// The bytes moved when the callback reports `count` records (e.g. how far
// into the sequential file the load has come); none when not given.
using ProgressMeasure = uint64_t (*)(uint32_t count);

// Makes `display` the target of OperationCallback and clears the counts;
// installs the Ctrl-C handler.
void BeginOperationProgress(ProgressDisplay* display, ProgressMeasure measure = nullptr);
// The count of the last callback call, and how many calls there were.
uint32_t LastProgressCount();
uint32_t ProgressCalls();

int16_t KDX_API OperationCallback(uint32_t count, uint32_t userValue);

}  // namespace kdxutil

#endif  // KDX_CLI_OPERATION_PROGRESS_H_
