// Reading a description file for kdxutil's create, describe and index
// commands, and the lines that say what the reader found: where it stopped
// (the file, line and column, the item as written, and what the reader
// wanted in its place) and what it passed over (describe's warnings). The
// reader itself records all of it (desc/diagnostics.h); the words are
// kdxutil's.
#ifndef KDX_CLI_DESCRIPTION_H_
#define KDX_CLI_DESCRIPTION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdx {
struct DescDiagnostics;
}

namespace kdxutil {

// The line for a failed description read where the reader stopped at no
// particular item, e.g.
//   customers.desc: segment 2: "position=" missing or malformed (4004/4011)
// `errorSegment` says where reading stopped: -1 the leading comment, 0 the
// file-level items, 1-119 a segment, anything else nowhere in particular
// (the file could not be opened).
std::string DescriptionError(const std::string& file, uint16_t result, int32_t detail,
                             int16_t errorSegment);

// The line for a failed description read, e.g.
//   customers.desc:7:12: segment 2: "postion=9": unknown keyword; did you
//   mean "position="? (4004/4022)
// from what the reader noted about its failure, and DescriptionError's line
// when it noted nothing.
std::string LocatedDescriptionError(const std::string& file, const kdx::DescDiagnostics& found,
                                    uint16_t result, int32_t detail, int16_t errorSegment);

// One line for each warning the reader noted, e.g.
//   people.desc:2:12: segment 1: warning: "length=8x": the text after the
//   number is ignored (read as length=8)
std::vector<std::string> DescriptionWarnings(const std::string& file,
                                             const kdx::DescDiagnostics& found);

// Reads a description (layout type 1 whole file, 2 one key) into `stat`
// (resized to 33455 zero bytes), and when asked its leading comment's text,
// its ACS source list (resized to room for any) and the warning lines. On
// failure prints the error line to stderr ("kdxutil COMMAND: " and the line
// above) and returns false.
bool ReadDescription(const char* command, const char* file, std::vector<uint8_t>* stat,
                     uint16_t layoutType = 1, std::string* comment = nullptr,
                     std::vector<uint8_t>* acsSources = nullptr,
                     std::vector<std::string>* warnings = nullptr);

}  // namespace kdxutil

#endif  // KDX_CLI_DESCRIPTION_H_
