// The report's one way to the file: formatted lines with CR LF line ends,
// written through the platform file layer so that no C runtime's text mode
// takes part.
#include "report/report.h"

namespace kdx {

namespace {

// Writes a piece, turning each "\n" into CR LF.
bool FileSink(void* context, const char* bytes, size_t count) {
  FileHandle f = *static_cast<FileHandle*>(context);
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\n') continue;
    if (i > start && !FileWrite(f, bytes + start, i - start)) return false;
    if (!FileWrite(f, "\r\n", 2)) return false;
    start = i + 1;
  }
  return start == count || FileWrite(f, bytes + start, count - start);
}

void Record(ReportState* r, FormatStatus s) {
  if (s == FormatStatus::kSinkFailed) r->detail = KDX_D_TEXT_FILE;
  else if (s == FormatStatus::kBadFormat) r->detail = KDX_D_INTERNAL;
}

}  // namespace

void WriteLine(ReportState* r, const char* format, FormatArgs args) {
  if (r->detail != 0) return;
  Record(r, FormatText(FileSink, &r->file, format, args));
}

void WriteRow(ReportState* r, const char* format, FormatArgs args) {
  if (r->detail != 0) return;
  TextBuffer line{r->line, kReportLineSize, 0};
  Record(r, FormatAppend(&line, format, args));
  WriteText(r, r->line);
}

void WriteText(ReportState* r, const char* text) {
  if (r->detail != 0) return;
  size_t n = 0;
  while (text[n] != '\0') ++n;
  if (!FileSink(&r->file, text, n)) r->detail = KDX_D_TEXT_FILE;
}

}  // namespace kdx
