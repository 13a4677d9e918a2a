// kdxutil's C library file calls behind the I/O fault seam.
#include "cli/io_seam.h"

#include <cerrno>

namespace kdxutil {

// Each wrapper asks the fault seam before it trusts its C library call, and reports an injected
// fault the way a real one would show: by its return value, with errno set.
bool SeamFails(kdx::IoKind kind) { return kdx::IoFaultErrno(kind) != 0; }

std::FILE* SeamOpen(const char* path, const char* mode) {
  if (SeamFails(mode[0] == 'r' ? kdx::IoKind::kOpen : kdx::IoKind::kCreate)) return nullptr;
  return std::fopen(path, mode);
}

size_t SeamRead(void* buffer, size_t n, std::FILE* f, bool* failed) {
  if (SeamFails(kdx::IoKind::kRead)) {
    *failed = true;
    return 0;
  }
  size_t got = std::fread(buffer, 1, n, f);
  // A short count alone may be the end of the file. *failed is never cleared here, so the caller
  // sets it to false first.
  if (got < n && std::ferror(f)) *failed = true;
  return got;
}

size_t SeamWrite(const void* buffer, size_t n, std::FILE* f) {
  if (SeamFails(kdx::IoKind::kWrite)) return 0;
  return std::fwrite(buffer, 1, n, f);
}

bool SeamClose(std::FILE* f) {
  bool failed = SeamFails(kdx::IoKind::kClose);
  // fclose may change errno, so the injected error is kept across it.
  int saved = errno;
  bool closed = std::fclose(f) == 0;
  if (failed) errno = saved;
  return closed && !failed;
}

bool SeamRemove(const char* path) {
  return !SeamFails(kdx::IoKind::kRemove) && std::remove(path) == 0;
}

bool SeamFailsRename() { return SeamFails(kdx::IoKind::kRename); }

}  // namespace kdxutil
