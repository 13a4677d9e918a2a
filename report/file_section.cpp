// The file section of the statistics report: a table of lines, each with
// its format, the value it shows and the condition under which it appears.
#include "frame/bytes.h"
#include "report/report.h"
#include "stat/statbuf.h"

namespace kdx {

namespace {

// Writes the file section by walking one constant table from top to bottom, so the order of the
// rows is the order of the printed lines. For each row a condition is tested against the file
// flags, version and data file name in the report state; if it holds, the row's value is fetched
// and handed to the formatter together with the row's format. The steps share the state's detail
// code: a failure makes it non-zero, and the walk ends before the next row.
enum class Shown : uint8_t {
  kAlways,
  kNamed,                 // a data file name was given
  kUnnamed,
  kPreallocated,          // file flag 0x0004
  kVariable,              // file flag 0x0001
  kVariableVersion6,      // 0x0001, and version 6.0 or later
  kVariableOrCompressed,  // 0x0001 or 0x0008
  kVersion6,
  kBeforeVersion6,
};

// The source must suit the conversion in the row's format. The data file name, version and yes/no
// sources yield text for %s, the others numbers for %d or %u. A mismatch makes the formatter
// report a bad format, which fails the whole report with KDX_D_INTERNAL.
enum class Value : uint8_t {
  kNone,
  kDataFileName,
  kVersionText,
  kPageSize,
  kYesNo,  // "Yes" when the item's file flag is set
  kUnusedPages,
  kRecordCount,
  kRecordLength,
  kThreshold,
  kDuplicatePointers,
  kKeyCount,
  kSegmentCount,
};

// The flag is read only for kYesNo rows; the others carry 0. It has no say in whether the row
// appears, because the conditions in IsShown test their own bits.
struct Item {
  const char* format;
  Value value;
  uint16_t flag;
  Shown shown;
};

const Item kItems[] = {
    {"File Statistics for %s\n", Value::kDataFileName, 0, Shown::kNamed},
    {"File Statistics\n", Value::kNone, 0, Shown::kUnnamed},
    {"\nFile Version = %s\n", Value::kVersionText, 0, Shown::kAlways},
    {"Page Size = %-4d\n", Value::kPageSize, 0, Shown::kAlways},
    {"Page Preallocation = %s\n", Value::kYesNo, KDX_FF_PREALLOCATE, Shown::kAlways},
    {"   Number of Unused Pages = %-d\n", Value::kUnusedPages, 0, Shown::kPreallocated},
    {"Key Only = %s\n", Value::kYesNo, KDX_FF_KEY_ONLY, Shown::kAlways},
    {"\nTotal Number of Records = %-lu\n", Value::kRecordCount, 0, Shown::kAlways},
    {"Record Length = %-4d\n", Value::kRecordLength, 0, Shown::kAlways},
    {"Data Compression = %s\n", Value::kYesNo, KDX_FF_COMPRESS, Shown::kAlways},
    {"Variable Records = %s\n", Value::kYesNo, KDX_FF_VARIABLE, Shown::kAlways},
    {"   Variable-Tail Allocation Tables = %s\n", Value::kYesNo, KDX_FF_VATS,
     Shown::kVariableVersion6},
    {"   Blank Truncation = %s\n", Value::kYesNo, KDX_FF_TRUNCATE, Shown::kVariable},
    {"Free Space Threshold = %d%%\n", Value::kThreshold, 0, Shown::kVariableOrCompressed},
    {"\nAvailable Linked Duplicate Keys = %-u\n", Value::kDuplicatePointers, 0, Shown::kVersion6},
    {"Balanced Key = %s\n", Value::kYesNo, KDX_FF_BALANCED, Shown::kVersion6},
    // Stands in for the blank line that starts the duplicate keys line.
    {"\n", Value::kNone, 0, Shown::kBeforeVersion6},
    {"Total Number of Keys = %-u\n", Value::kKeyCount, 0, Shown::kAlways},
    {"Total Number of Segments = %-u\n", Value::kSegmentCount, 0, Shown::kAlways},
};

// Whether an item appears; false with detail 4039 for an unknown condition.
bool IsShown(ReportState* r, Shown shown) {
  uint16_t flags = GetU16(r->stat, KDX_FS_FILE_FLAGS);
  bool variable = (flags & KDX_FF_VARIABLE) != 0;
  switch (shown) {
    case Shown::kAlways: return true;
    case Shown::kNamed: return r->dataFileName != nullptr;
    case Shown::kUnnamed: return r->dataFileName == nullptr;
    case Shown::kPreallocated: return (flags & KDX_FF_PREALLOCATE) != 0;
    case Shown::kVariable: return variable;
    case Shown::kVariableVersion6: return variable && r->version6;
    // Compression alone is enough here, so a compressed file without variable records shows the
    // threshold line but not the blank truncation line.
    case Shown::kVariableOrCompressed: return variable || (flags & KDX_FF_COMPRESS) != 0;
    case Shown::kVersion6: return r->version6;
    case Shown::kBeforeVersion6: return !r->version6;
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here. The item is
  // skipped and the loop in WriteFileSection stops at its next check.
  r->detail = KDX_D_INTERNAL;
  return false;
}

// The value an item shows; false with detail 4039 for an unknown one.
bool ItemValue(ReportState* r, const Item& item, char* version, size_t size, FormatArg* value) {
  const void* s = r->stat;
  switch (item.value) {
    // Leaves the argument as it was; WriteItem does not pass it on for such rows.
    case Value::kNone: return true;
    case Value::kDataFileName: *value = r->dataFileName; return true;
    // The argument may point into the caller's version buffer, so that buffer has to live until
    // the line is written.
    case Value::kVersionText:
      *value = VersionText(GetU8(s, KDX_FS_FILE_VERSION), version, size);
      return true;
    case Value::kPageSize: *value = GetU16(s, KDX_FS_PAGE_SIZE); return true;
    case Value::kYesNo:
      *value = (GetU16(s, KDX_FS_FILE_FLAGS) & item.flag) ? "Yes" : "No";
      return true;
    case Value::kUnusedPages: *value = GetU16(s, KDX_FS_PREALLOCATION); return true;
    case Value::kRecordCount: *value = GetU32(s, KDX_FS_RECORD_COUNT); return true;
    case Value::kRecordLength: *value = GetU16(s, KDX_FS_RECORD_LENGTH); return true;
    case Value::kThreshold: *value = ThresholdPercent(GetU16(s, KDX_FS_FILE_FLAGS)); return true;
    case Value::kDuplicatePointers: *value = GetU8(s, KDX_FS_DUPLICATE_POINTERS); return true;
    case Value::kKeyCount: *value = GetU8(s, KDX_FS_KEY_COUNT); return true;
    // Taken from the count that the segment walk left in the state, as keys can have several
    // segments each.
    case Value::kSegmentCount: *value = r->segments; return true;
  }
  r->detail = KDX_D_INTERNAL;
  return false;
}

void WriteItem(ReportState* r, const Item& item) {
  // The longest number text comes from 0xFE, "15.140", which needs 7 bytes with its NUL.
  char version[16];
  FormatArg value(0);
  if (!ItemValue(r, item, version, sizeof version, &value)) return;
  if (item.value == Value::kNone) WriteLine(r, item.format, {});
  else WriteLine(r, item.format, {value});
}

}  // namespace

// Use the returned pointer, not the buffer: for the two fixed texts nothing is written to the
// buffer.
const char* VersionText(uint8_t version, char* text, size_t size) {
  // Has to come before the number formatting, which would turn 0xFF into "15.150".
  if (version == 0xFF) return "Not Applicable";
  if (version < 0x60) return "Prior to version 6.00";
  TextBuffer b{text, size, 0};
  // The high four bits are the major number and the low four the minor one: 0x75 splits into 7 and
  // 5 and gives "7.50".
  FormatAppend(&b, "%d.%d0", {version >> 4, version & 0x0F});
  return text;
}

void WriteFileSection(ReportState* r) {
  for (const Item& item : kItems) {
    // The detail can be set already on entry, when the line buffer could not be allocated; then no
    // line is written.
    if (r->detail != 0) return;
    if (IsShown(r, item.shown)) WriteItem(r, item);
  }
}

}  // namespace kdx
