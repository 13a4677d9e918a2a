// The file size limit and free space checks behind a failed write.
#include "cli/write_limit.h"

#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace kdxutil {

std::string WriteLimitReason(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) size = 0;
#if !defined(_WIN32)
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size >= static_cast<uintmax_t>(limit.rlim_cur))
    return "file too large (the file size limit is " + std::to_string(limit.rlim_cur) +
           " bytes)";
#endif
  fs::path folder = fs::absolute(path, ec).parent_path();
  fs::space_info space = fs::space(folder, ec);
  if (!ec && space.available == 0) return "no space left on the device";
  return "";
}

}  // namespace kdxutil
