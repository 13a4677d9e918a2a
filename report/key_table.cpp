// The key table of the statistics report (one row per key segment, with its
// flags and null texts) and the legend that explains its letters.
#include "frame/bytes.h"
#include "report/report.h"
#include "stat/statbuf.h"

namespace kdx {

namespace {

// Five letters: "<" descending, "I" case-insensitive, "R" repeating
// duplicates, "M" modifiable, "D" duplicates. Before version 6.0 a
// repeating-duplicates bit means a supplemental index ("S"); otherwise "R"
// shows only with duplicates allowed. An "I" bit on an alternate segment
// names its ACS instead, so it shows no letter there.
void FlagsText(uint16_t flags, bool version6, char text[6]) {
  text[0] = (flags & KDX_KF_DESCENDING) ? '<' : ' ';
  text[1] = (flags & KDX_KF_CASE_OR_ACS_NUMBER) ? 'I' : ' ';
  text[2] = (flags & KDX_KF_REPEAT_DUPLICATES) ? 'R' : ' ';
  text[3] = (flags & KDX_KF_MODIFIABLE) ? 'M' : ' ';
  text[4] = (flags & KDX_KF_DUPLICATES) ? 'D' : ' ';
  text[5] = '\0';
  if (!version6 && (flags & KDX_KF_REPEAT_DUPLICATES)) text[2] = 'S';
  else if ((flags & KDX_KF_DUPLICATES) == 0) text[2] = ' ';
  if ((flags & KDX_KF_CASE_OR_ACS_NUMBER) && (flags & KDX_KF_ALTERNATE)) text[1] = ' ';
}

// The null byte in two hex digits, then "L" (all segments) and "A" (any
// segment); "--" for a segment without a null key.
const char* NullText(uint16_t flags, uint8_t nullValue, char text[5]) {
  bool all = (flags & KDX_KF_NULL_ALL) != 0;
  bool any = (flags & KDX_KF_NULL_ANY) != 0;
  if (!all && !any) return "--";
  TextBuffer b{text, 5, 0};
  FormatAppend(&b, "%02x%s%s", {nullValue, all ? "L" : " ", any ? "A" : " "});
  return text;
}

}  // namespace

void WriteKeyTable(ReportState* r) {
  WriteText(r, "\nKey         Position        Type            Null Values*               ACS\n");
  WriteText(r, "    Segment          Length           Flags              Unique Values\n");
  unsigned segmentNumber = 1;
  for (unsigned i = 0; i < r->segments && r->detail == 0; ++i) {
    const uint8_t* seg = static_cast<const uint8_t*>(r->stat) + SegmentOffsetFile(i);
    uint16_t flags = GetU16(seg, KDX_SS_KEY_FLAGS);
    char flagsText[6];
    char nullText[5];
    FlagsText(flags, r->version6, flagsText);
    const char* shownNull = NullText(flags, GetU8(seg, KDX_SS_NULL_VALUE), nullText);
    const char* typeName = TypeName(EffectiveType(seg));
    if (flags & KDX_KF_ALTERNATE) {
      unsigned acs =
          (flags & KDX_KF_CASE_OR_ACS_NUMBER) ? GetU8(seg, KDX_SS_ACS_NUMBER) : 0u;
      r->anyAlternate = true;
      CollectAcs(r->acs, acs);
      WriteRow(r, "%3d  %3d      %4d    %4d  %-9.9s %5.5s   %4.4s        %10lu   %3u\n",
               {GetU8(seg, KDX_SS_KEY_NUMBER), segmentNumber, GetU16(seg, KDX_SS_POSITION),
                GetU16(seg, KDX_SS_LENGTH), typeName, flagsText, shownNull,
                GetU32(seg, KDX_SS_UNIQUE_COUNT), acs});
    } else {
      WriteRow(r, "%3d  %3d      %4d    %4d  %-9.9s %5.5s   %4.4s        %10lu    %s\n",
               {GetU8(seg, KDX_SS_KEY_NUMBER), segmentNumber, GetU16(seg, KDX_SS_POSITION),
                GetU16(seg, KDX_SS_LENGTH), typeName, flagsText, shownNull,
                GetU32(seg, KDX_SS_UNIQUE_COUNT), "--"});
    }
    segmentNumber = (flags & KDX_KF_SEGMENTED) ? segmentNumber + 1 : 1;
  }
}

void WriteLegend(ReportState* r) {
  static const char* const kBefore[] = {
      "\nLegend:\n", " < = Descending Order\n", " D = Duplicates Allowed\n",
      " I = Case Insensitive\n", " M = Modifiable\n",
  };
  static const char* const kAfter[] = {
      " A = Any Segment (Manual)\n", " L = All Segments (Null)\n",
      " * = The values in this column are hexadecimal.\n", "?? = Unknown\n",
      "-- = Not Specified\n",
  };
  for (const char* line : kBefore) WriteText(r, line);
  WriteText(r, r->version6 ? " R = Repeat Duplicate\n" : " S = Supplemental Index\n");
  for (const char* line : kAfter) WriteText(r, line);
}

}  // namespace kdx
