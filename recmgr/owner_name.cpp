// The owner name into an open's data buffer, and the wipe of its bytes.
#include "recmgr/owner_name.h"

#include <cstring>

#include "frame/check.h"
#include "recmgr/recmgr.h"

namespace kdx {

// Opens a file with its owner name passed in one of two forms: the caller's string itself with its
// length, or a zero-filled local copy of fixed size that is wiped after the call.
uint16_t OpenDataFile(void* positionBlock, void* keyBuffer, const char* ownerName, int8_t mode,
                      OwnerLength length) {
  if (length == OwnerLength::kCharacters) {
    // Without a name the call still gets a valid data address, with length 0.
    uint8_t none[1] = {0};
    void* data = none;
    uint16_t count = 0;
    if (ownerName != nullptr) {
      CheckedLength(ownerName, kAccessRead, &count);
      data = const_cast<char*>(ownerName);
    }
    return RecordManagerCall(RM_OP_OPEN, positionBlock, data, &count, keyBuffer, mode);
  }
  uint8_t area[RM_OWNER_AREA_SIZE] = {};
  if (ownerName != nullptr) {
    size_t n = std::strlen(ownerName);
    std::memcpy(area, ownerName, n < sizeof area ? n : sizeof area);
  }
  uint16_t size = sizeof area;
  uint16_t status = RecordManagerCall(RM_OP_OPEN, positionBlock, area, &size, keyBuffer, mode);
  WipeOwnerBytes(area, sizeof area);
  return status;
}

void WipeOwnerBytes(void* p, size_t n) {
  // Volatile writes must be carried out, even for a local array that is about to go out of scope.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace kdx
