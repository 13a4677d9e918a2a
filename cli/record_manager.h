// What kdxutil's commands pass to the record manager's call entry: the
// operation codes they issue and the sizes of the buffers they own.
#ifndef KDX_CLI_RECORD_MANAGER_H_
#define KDX_CLI_RECORD_MANAGER_H_

#include <cstddef>
#include <cstdint>

namespace kdxutil {

constexpr uint16_t kOpOpen = 0;
constexpr uint16_t kOpClose = 1;
constexpr uint16_t kOpCreate = 14;
constexpr uint16_t kOpStat = 15;
constexpr size_t kPositionBlockSize = 128;
constexpr size_t kKeyBufferSize = 256;
constexpr uint8_t kKeyLength = 255;  // always passed as the key length

}  // namespace kdxutil

#endif  // KDX_CLI_RECORD_MANAGER_H_
