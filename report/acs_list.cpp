// The report's list of alternate collating sequences: the collection of
// the ACS numbers the key segments use, and one line per number naming
// its definition.
#include "frame/bytes.h"
#include "report/report.h"
#include "stat/statbuf.h"

namespace kdx {

void CollectAcs(uint16_t* acs, unsigned number) {
  // Every segment adds at most one number and there are at most 119
  // segments, so the collection never runs out of room; it stays bounded
  // even if one key names several sequences.
  unsigned i = 0;
  while (i < KDX_MAX_ACS && acs[i] != kAcsEmpty && acs[i] < number) ++i;
  if (i == KDX_MAX_ACS || acs[i] == number) return;
  for (unsigned j = KDX_MAX_ACS - 1; j > i; --j) acs[j] = acs[j - 1];
  acs[i] = static_cast<uint16_t>(number);
}

void WriteAcsList(ReportState* r) {
  WriteText(r, "\nAlternate Collating Sequence(ACS) List:\n");
  const uint8_t* defs = static_cast<const uint8_t*>(r->stat) + AcsOffsetFile(r->segments);
  for (unsigned i = 0; i < KDX_MAX_ACS && r->acs[i] != kAcsEmpty && r->detail == 0; ++i) {
    unsigned n = r->acs[i];
    TextBuffer line{r->line, kReportLineSize, 0};
    FormatStatus s = FormatAppend(&line, "%3d ", {n});
    // A number beyond the last possible definition names nothing to read:
    // it is shown as an unknown kind.
    const uint8_t* def = n < KDX_MAX_ACS ? defs + KDX_ACS_SIZE * n : nullptr;
    uint8_t kind = def ? GetU8(def, KDX_ACS_KIND) : 0;
    if (s == FormatStatus::kOk && kind == KDX_ACS_KIND_TABLE)
      s = FormatAppend(&line, "%-8.8s", {reinterpret_cast<const char*>(def + KDX_ACS_NAME)});
    else if (s == FormatStatus::kOk && kind == KDX_ACS_KIND_INTERNATIONAL)
      s = FormatAppend(&line, "Country ID = %d Code Page ID = %d ",
                       {GetU16(def, KDX_ACS_COUNTRY_ID), GetU16(def, KDX_ACS_CODE_PAGE_ID)});
    else if (s == FormatStatus::kOk)
      s = FormatAppend(&line, "??", {});
    if (s == FormatStatus::kOk) s = FormatAppend(&line, "\n", {});
    if (s != FormatStatus::kOk) {
      r->detail = KDX_D_INTERNAL;
      return;
    }
    WriteText(r, r->line);
  }
}

}  // namespace kdx
