// Why a write into a file most likely failed when the library reports only
// that it did: the process's file size limit reached, or no space left on
// the file's device. kdxutil adds the reason to its message.
#ifndef KDX_CLI_WRITE_LIMIT_H_
#define KDX_CLI_WRITE_LIMIT_H_

#include <string>

namespace kdxutil {

// "file too large (the file size limit is N bytes)" when `path` has
// reached the file size limit, "no space left on the device" when its
// folder's device has no free space, or empty when neither explains it.
std::string WriteLimitReason(const std::string& path);

}  // namespace kdxutil

#endif  // KDX_CLI_WRITE_LIMIT_H_
