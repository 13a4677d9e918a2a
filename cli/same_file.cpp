// Same-file test over the standard library's file system calls: on POSIX
// they compare device and inode, on Windows volume and file index.
#include "cli/same_file.h"

#include <filesystem>
#include <system_error>

namespace kdxutil {

bool SameFile(const char* a, const char* b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  std::error_code ea, eb;
  fs::path ra = fs::weakly_canonical(a, ea);
  fs::path rb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ra == rb;
}

}  // namespace kdxutil
