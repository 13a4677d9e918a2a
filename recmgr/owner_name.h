// Owner names on their way to the record manager: the open of a data file
// with its owner name (the one way every caller passes it), and the wiping
// of bytes that held a name.
#ifndef KDX_RECMGR_OWNER_NAME_H_
#define KDX_RECMGR_OWNER_NAME_H_

#include <cstddef>
#include <cstdint>

namespace kdx {

// The data length that goes with the owner name.
enum class OwnerLength : uint8_t {
  kArea,        // the whole owner area: the name in RM_OWNER_AREA_SIZE zero-filled bytes
  kCharacters,  // the name's character count, the name itself as the data (0 without one)
};

// Opens the file whose path `keyBuffer` holds (up to its zero) into
// `positionBlock`, with `mode` as the key number, and returns the status.
// `ownerName` may be null: no owner name. In an owner area the name is
// followed by zeros; one of more than 8 characters fills the area without
// a zero, so it never opens a file whose owner name is its first 8
// characters. The area is wiped when the call returns.
uint16_t OpenDataFile(void* positionBlock, void* keyBuffer, const char* ownerName, int8_t mode,
                      OwnerLength length = OwnerLength::kArea);

// Overwrites bytes that held an owner name, in a way the compiler keeps.
void WipeOwnerBytes(void* p, size_t n);

}  // namespace kdx

#endif  // KDX_RECMGR_OWNER_NAME_H_
