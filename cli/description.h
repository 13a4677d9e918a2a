// Reading a description file for kdxutil's create and describe commands,
// and the error line that names the file, the place and the item at fault.
#ifndef KDX_CLI_DESCRIPTION_H_
#define KDX_CLI_DESCRIPTION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdxutil {

// The line for a failed description read, e.g.
//   customers.desc: segment 2: "position=" missing or malformed (4004/4011)
// `errorSegment` says where reading stopped: -1 the leading comment, 0 the
// file-level items, 1-119 a segment, anything else nowhere in particular
// (the file could not be opened).
std::string DescriptionError(const std::string& file, uint16_t result, int32_t detail,
                             int16_t errorSegment);

// The line for a failed description read with the place the reader
// stopped at, when a second reading finds it, e.g.
//   customers.desc:7:12: segment 2: "postion=9": unknown keyword; did you
//   mean "position="? (4004/4022)
// and DescriptionError's line otherwise.
std::string LocatedDescriptionError(const std::string& file, uint16_t layoutType, uint16_t result,
                                    int32_t detail, int16_t errorSegment);

// Reads a whole-file description into `stat` (resized to 33455 zero
// bytes), and when asked its leading comment's text and its ACS source list
// (resized to room for any). On failure prints the error line to stderr
// ("kdxutil COMMAND: " and the line above) and returns false.
bool ReadDescription(const char* command, const char* file, std::vector<uint8_t>* stat,
                     uint16_t layoutType = 1, std::string* comment = nullptr,
                     std::vector<uint8_t>* acsSources = nullptr);


}  // namespace kdxutil

#endif  // KDX_CLI_DESCRIPTION_H_
