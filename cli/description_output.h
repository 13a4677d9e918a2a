// Writing a description file for kdxutil's schema and describe --normalize
// commands with the library's description writer: to a named file, or to
// standard output.
#ifndef KDX_CLI_DESCRIPTION_OUTPUT_H_
#define KDX_CLI_DESCRIPTION_OUTPUT_H_

#include <cstdint>
#include <string>

namespace kdxutil {

// Writes `stat` (layoutType 1 or 2) with `comment` first and the ACS
// clauses of `acsSources` as the description `outFile`, or to
// standard output when it is null. On a failure prints what went wrong
// ("kdxutil: <command>: <message>") and returns the exit code; kExitOk on
// success.
int WriteDescriptionFile(const uint8_t* stat, const std::string& comment,
                         const uint8_t* acsSources, uint16_t layoutType, const char* outFile,
                         const char* command);

}  // namespace kdxutil

#endif  // KDX_CLI_DESCRIPTION_OUTPUT_H_
