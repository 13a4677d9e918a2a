// The exported entry of the integrity check and the salvage, RmCheck
// (ordinal 4, rmapi32.h): reads its arguments and runs the check
// (integrity_check.h); nothing is thrown across it.
#include <cstring>

#include "engine/integrity_check.h"
#include "engine/owner.h"
#include "engine/rm_status.h"
#include "rmapi32.h"

extern "C" {

uint16_t RM_API RmCheck(const char* path, const void* ownerArea, uint32_t ownerLength,
                        uint32_t flags, RmCheckFindingSink onFinding, RmCheckRecordSink onRecord,
                        void* context, RmCheckSummary* summary, uint32_t summaryLength) {
  uint8_t name[rm::kOwnerAreaSize];
  size_t nameLength = rm::ReadOwnerArea(ownerArea, ownerLength, name);
  RmCheckSummary s;
  uint16_t st;
  try {
    rm::CheckRequest r;
    r.path = path;
    r.owner = name;
    r.ownerLength = nameLength;
    r.flags = flags;
    r.onFinding = onFinding;
    r.onRecord = onRecord;
    r.context = context;
    st = nameLength > rm::kMaxOwnerName ? RM_STATUS_OWNER_MISMATCH : rm::RunCheck(r, &s);
    if (nameLength > rm::kMaxOwnerName) s = RmCheckSummary();
  } catch (...) {
    s = RmCheckSummary();
    st = RM_STATUS_OUT_OF_MEMORY;
  }
  rm::Wipe(name, sizeof name);
  if (summary)
    std::memcpy(summary, &s, summaryLength < sizeof s ? summaryLength : sizeof s);
  return st;
}

}  // extern "C"
