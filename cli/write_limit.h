// Why a write into a file most likely failed when the library reports only
// that it did: the process's file size limit reached, no space left on the
// file's device, or a folder that cannot be written. kdxutil adds the
// reason to its message.
#ifndef KDX_CLI_WRITE_LIMIT_H_
#define KDX_CLI_WRITE_LIMIT_H_

#include <cstdint>
#include <string>

namespace kdxutil {

// "file too large (the file size limit is N bytes)" when `path` is within
// `slack` bytes of the file size limit, "no space left on the device" when
// its folder's device has no free space, or empty when neither explains it.
std::string WriteLimitReason(const std::string& path, uint64_t slack = 0);

// The reason for a record manager status that stopped writes into the
// data file `path`: "no space left on the device" for 18; for 54, the file
// size limit when the file has come within one growth step (64 KiB) of it;
// empty otherwise.
std::string DataFileWriteReason(int32_t status, const std::string& path);

// "cannot write the WHAT: REASON (result/detail)" when the result carries
// a record manager status that DataFileWriteReason explains for `path`;
// empty otherwise.
std::string DataFileWriteFailure(const char* what, uint16_t result, int32_t detail,
                                 const std::string& path);

// "the folder F cannot be written (REASON)" when no file can be made in
// the folder of `path`; empty when it can.
std::string FolderReason(const std::string& path);

}  // namespace kdxutil

#endif  // KDX_CLI_WRITE_LIMIT_H_
