// The working state of one statistics report and the routines that write
// its sections. Every routine runs only while no step has failed: the first
// failure leaves its detail code in the state and the later steps write
// nothing.
#ifndef KDX_REPORT_REPORT_H_
#define KDX_REPORT_REPORT_H_

#include <cstddef>
#include <cstdint>

#include "frame/platform.h"
#include "kdxut32.h"
#include "report/text_format.h"

namespace kdx {

constexpr size_t kReportLineSize = 200;
constexpr uint16_t kAcsEmpty = 255;

struct ReportState {
  const void* stat;          // the statistics buffer, whole-file layout
  const char* dataFileName;  // may be null
  FileHandle file;
  char* line;                // the line buffer, kReportLineSize bytes
  unsigned segments;         // segments of all keys
  bool version6;             // file version 6.0 or later (0xFF included)
  bool anyAlternate;         // some segment has an alternate collating sequence
  uint16_t acs[KDX_MAX_ACS]; // ACS numbers in use, ascending, kAcsEmpty after the last
  int32_t detail;            // 0 until a step fails
};

// Formats one line straight into the report file; every "\n" reaches the
// file as CR LF. A refused write leaves detail 4030, a format the formatter
// cannot follow 4039.
void WriteLine(ReportState* r, const char* format, FormatArgs args);
// Formats one row into the line buffer (bounded by its size), then writes
// the buffer as plain text.
void WriteRow(ReportState* r, const char* format, FormatArgs args);
// Writes text as it is (no conversions), "\n" as CR LF.
void WriteText(ReportState* r, const char* text);

// The "File Version = " value of a file version byte: "Not Applicable"
// for 0xFF, "Prior to version 6.00" below 0x60, else major.minor followed
// by a zero (0x60 gives "6.00", 0x61 "6.10"), written into `text` (16
// bytes are enough).
const char* VersionText(uint8_t version, char* text, size_t size);

void WriteFileSection(ReportState* r);
// Rows of every segment; fills the ACS collection and anyAlternate.
void WriteKeyTable(ReportState* r);
void WriteAcsList(ReportState* r);
void WriteLegend(ReportState* r);

// Enters an ACS number into the collection: ascending, each number once.
void CollectAcs(uint16_t* acs, unsigned number);

}  // namespace kdx

#endif  // KDX_REPORT_REPORT_H_
