// Reading a description file for kdxutil's create and describe commands,
// and the error line that names the file, the place and the item at fault.
#ifndef KDX_CLI_DESCRIPTION_H_
#define KDX_CLI_DESCRIPTION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdxutil {

// The line for a failed description read, e.g.
//   customers.desc: segment 2: "position=" missing or malformed (4011)
// `errorSegment` says where reading stopped: -1 the leading comment, 0 the
// file-level items, 1-119 a segment, anything else nowhere in particular
// (the file could not be opened).
std::string DescriptionError(const std::string& file, uint16_t result, int32_t detail,
                             int16_t errorSegment);

// Reads a whole-file description into `stat` (resized to 33455 zero
// bytes). On failure prints the error line to stderr and returns false.
bool ReadDescription(const char* file, std::vector<uint8_t>* stat);

}  // namespace kdxutil

#endif  // KDX_CLI_DESCRIPTION_H_
