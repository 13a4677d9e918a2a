// The integrity check and the salvage of a data file (the export RmCheck,
// rmapi32.h): a walk of both meta pages and of every page of every
// database the newest consistent meta page reaches, read from the file
// itself; and, for the salvage, every record that reads whole, in position
// order, including those on records leaf pages that a scan of the file
// finds where the tree above them is lost.
#ifndef RM_ENGINE_INTEGRITY_CHECK_H_
#define RM_ENGINE_INTEGRITY_CHECK_H_

#include <cstddef>
#include <cstdint>

#include "rmapi32.h"

namespace rm {

struct CheckRequest {
  const char* path = nullptr;
  const uint8_t* owner = nullptr;  // the owner name's bytes
  size_t ownerLength = 0;
  uint32_t flags = 0;              // RM_CHECK_SALVAGE, RM_CHECK_SKIP_SEAL
  RmCheckFindingSink onFinding = nullptr;
  RmCheckRecordSink onRecord = nullptr;
  void* context = nullptr;
};

// Runs the check (and with RM_CHECK_SALVAGE the salvage); the status and
// the summary as RmCheck returns them.
uint16_t RunCheck(const CheckRequest& request, RmCheckSummary* summary);

}  // namespace rm

#endif  // RM_ENGINE_INTEGRITY_CHECK_H_
