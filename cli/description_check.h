// describe's warnings: what the description reader passed over (its
// warning lines, from ReadDescription) and a layout our record manager
// would refuse at create.
#ifndef KDX_CLI_DESCRIPTION_CHECK_H_
#define KDX_CLI_DESCRIPTION_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdxutil {

// Prints one "kdxutil COMMAND: FILE...: warning: ..." line per warning
// about the description `descFile`, read into `stat` with `layout`: the
// reader's `readerWarnings`, then the record manager's refusal; returns
// how many there were.
unsigned WarnAboutDescription(const char* command, const std::string& descFile,
                              const std::vector<uint8_t>& stat, uint16_t layout,
                              const std::vector<std::string>& readerWarnings);

}  // namespace kdxutil

#endif  // KDX_CLI_DESCRIPTION_CHECK_H_
