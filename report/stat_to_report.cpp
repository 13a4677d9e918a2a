// KDXStatToReport: writes a whole-file statistics buffer as a text report.
// Order of work: check the arguments, create the report file, allocate the
// line buffer, write the file section, then (when there are keys) the key
// table, the ACS list and the legend; release the line buffer, then close
// the file. The first failure decides the detail; the release always runs.
#include "frame/bytes.h"
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "report/report.h"
#include "stat/statbuf.h"

namespace kdx {

uint16_t StatToReport(const void* statBuffer, const char* dataFileName,
                      const char* reportFileName, int32_t* status) {
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  if (CheckPointer(statBuffer, 0, kAccessRead) != 0)
    return Fail(status, KDX_FAILED, KDX_D_STAT_POINTER);
  if (reportFileName == nullptr) return Fail(status, KDX_FAILED, KDX_D_REPORT_NAME);
  if (GetU8(statBuffer, KDX_FS_KEY_COUNT) > KDX_MAX_KEYS)
    return Fail(status, KDX_FAILED, KDX_D_TOO_MANY);
  // Keys that do not end within 119 segments would lead the rows past any
  // statistics buffer.
  SegmentWalk walk = WalkFileSegments(statBuffer);
  if (!walk.complete) return Fail(status, KDX_FAILED, KDX_D_TOO_MANY);

  ReportState r{};
  r.stat = statBuffer;
  r.dataFileName = dataFileName;
  r.segments = walk.segments;
  r.version6 = GetU8(statBuffer, KDX_FS_FILE_VERSION) >= 0x60;
  r.file = FileOpen(reportFileName, FileMode::kCreateWrite);
  if (r.file == kNoFile) return Fail(status, KDX_FILE_FAILED, KDX_D_TEXT_FILE);
  for (uint16_t& entry : r.acs) entry = kAcsEmpty;
  r.line = static_cast<char*>(TrackedAlloc(kReportLineSize));
  if (r.line == nullptr) r.detail = KDX_D_NO_MEMORY;

  WriteFileSection(&r);
  if (GetU8(statBuffer, KDX_FS_KEY_COUNT) > 0) {
    WriteKeyTable(&r);
    if (r.anyAlternate) WriteAcsList(&r);
    WriteLegend(&r);
  }

  if (r.line != nullptr) TrackedFree(r.line);
  bool closed = FileClose(r.file);
  if (r.detail == 0 && !closed) r.detail = KDX_D_TEXT_FILE;
  *status = r.detail;
  return r.detail == 0 ? KDX_OK : KDX_FILE_FAILED;
}

}  // namespace kdx
