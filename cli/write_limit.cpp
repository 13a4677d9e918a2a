// The file size limit, free space and folder checks behind a failed write.
#include "cli/write_limit.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/platform.h"
#include "kdxut32.h"
#include "rm_status.h"

namespace kdxutil {

namespace {

// The record manager grows a data file in steps of 64 KiB, and never past
// the file size limit.
constexpr uint64_t kGrowthStep = 64u << 10;

}  // namespace

std::string WriteLimitReason(const std::string& path, uint64_t slack) {
  namespace fs = std::filesystem;
  std::error_code ec;
  uint64_t limit = 0;
  if (FileSizeLimit(&limit)) {
    uintmax_t size = fs::file_size(path, ec);
    if (ec) size = 0;
    if (size + slack >= limit)
      return "file too large (the file size limit is " + std::to_string(limit) + " bytes)";
  }
  fs::path folder = fs::absolute(path, ec).parent_path();
  fs::space_info space = fs::space(folder, ec);
  if (!ec && space.available == 0) return "no space left on the device";
  return "";
}

std::string DataFileWriteReason(int32_t status, const std::string& path) {
  if (status == RM_STATUS_DISK_FULL) return "no space left on the device";
  if (status != RM_STATUS_RECORD_LIMIT) return "";
  std::string reason = WriteLimitReason(path, kGrowthStep);
  return reason.rfind("file too large", 0) == 0 ? reason : "";
}

std::string DataFileWriteFailure(const char* what, uint16_t result, int32_t detail,
                                 const std::string& path) {
  if (result != KDX_RECMGR_FAILED && result != KDX_INDEX_FAILED && result != KDX_TARGET_FAILED)
    return "";
  std::string reason = DataFileWriteReason(detail, path);
  if (reason.empty()) return "";
  return std::string("cannot write the ") + what + ": " + reason + " (" + std::to_string(result) +
         "/" + std::to_string(detail) + ")";
}

std::string FolderReason(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(path).parent_path();
  std::string name = folder.empty() ? "." : folder.string();
  if (FolderWritable(name)) return "";
  return "the folder " + name + " cannot be written (" + std::strerror(errno) + ")";
}

}  // namespace kdxutil
