// kdxutil's own file calls through the C library, each asking the I/O fault
// seam first (frame/io_fault.h), as the library's and the record manager's
// calls do, so that tests can fail any of them: a call the seam fails does
// nothing and fails with errno set to the injected error. Off, each costs
// one relaxed atomic load.
#ifndef KDX_CLI_IO_SEAM_H_
#define KDX_CLI_IO_SEAM_H_

#include <cstddef>
#include <cstdio>

#include "frame/io_fault.h"

namespace kdxutil {

// True when the call of `kind` is to fail; errno then holds the error.
bool SeamFails(kdx::IoKind kind);

// std::fopen; a mode starting with 'r' opens, any other creates.
std::FILE* SeamOpen(const char* path, const char* mode);
// std::fread; *failed is set when the read failed rather than met the end.
size_t SeamRead(void* buffer, size_t n, std::FILE* f, bool* failed);
// std::fwrite.
size_t SeamWrite(const void* buffer, size_t n, std::FILE* f);
// std::fclose: the stream is closed either way; false when that failed.
bool SeamClose(std::FILE* f);
// std::remove, and the rename that replaces `to`: true on success.
bool SeamRemove(const char* path);
bool SeamFailsRename();

}  // namespace kdxutil

#endif  // KDX_CLI_IO_SEAM_H_
