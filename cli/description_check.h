// The checks of kdxutil describe beyond what the description reader
// refuses: warnings about what a description says that the reader passes
// over or that our record manager would refuse at create.
#ifndef KDX_CLI_DESCRIPTION_CHECK_H_
#define KDX_CLI_DESCRIPTION_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdxutil {

// Prints one "kdxutil COMMAND: FILE...: warning: ..." line per warning
// about the description `descFile`, read into `stat` with `layout`, and
// returns how many there were.
unsigned WarnAboutDescription(const char* command, const std::string& descFile,
                              const std::vector<uint8_t>& stat, uint16_t layout);

}  // namespace kdxutil

#endif  // KDX_CLI_DESCRIPTION_CHECK_H_
