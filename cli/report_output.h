// Writing a statistics report for kdxutil: to a named file, or to standard
// output through a private temporary file.
#ifndef KDX_CLI_REPORT_OUTPUT_H_
#define KDX_CLI_REPORT_OUTPUT_H_

#include <cstdint>

namespace kdxutil {

// Writes the report of `stat` (a whole-file statistics buffer) titled with
// `title` to `reportFile`, or to standard output when it is null. On a
// failure prints what went wrong (a library failure as "kdxutil:
// <command>: <message>") and returns the exit code; kExitOk on success.
int WriteStatReport(const uint8_t* stat, const char* title, const char* reportFile,
                    const char* command);

}  // namespace kdxutil

#endif  // KDX_CLI_REPORT_OUTPUT_H_
