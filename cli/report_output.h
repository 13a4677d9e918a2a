// Writing a statistics report for kdxutil: to a named file, replaced only
// when the report is complete, or to standard output through a private
// temporary file.
#ifndef KDX_CLI_REPORT_OUTPUT_H_
#define KDX_CLI_REPORT_OUTPUT_H_

#include <cstdint>
#include <functional>

namespace kdxutil {

// Writes the report of `stat` (a whole-file statistics buffer) titled with
// `title` to `reportFile`, or to standard output when it is null. On a
// failure prints what went wrong (a library failure as "kdxutil:
// <command>: <message>") and returns the exit code; kExitOk on success.
int WriteStatReport(const uint8_t* stat, const char* title, const char* reportFile,
                    const char* command);

// Runs `write` (a library operation that writes a text file with CR LF
// line ends, returns its result and stores its detail) on a new file
// beside `outFile`, renamed over it on success, or, when `outFile` is null,
// on a private temporary file whose text is then copied to standard output
// with the platform's line ends. `what` names the text
// in messages ("report"). Prints what went wrong; returns the exit code.
int WriteTextOutput(const char* outFile, const char* what, const char* command,
                    const std::function<uint16_t(const char* path, int32_t* status)>& write);

}  // namespace kdxutil

#endif  // KDX_CLI_REPORT_OUTPUT_H_
