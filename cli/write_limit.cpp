// The file size limit, free space, folder, map limit, record limit and
// record length checks behind a failed write.
#include "cli/write_limit.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/platform.h"
#include "engine/map_limit.h"
#include "kdxut32.h"
#include "rm_status.h"

namespace kdxutil {

namespace {

// The record manager grows a data file in steps of 64 KiB, and never past
// a limit; near one its batches take only the room their commits can
// still have, so that the file stops within the commit reserve below it,
// and its last close cuts the file after its last used page.
constexpr uint64_t kGrowthStep = 64u << 10;

// How far below `limit` a data file that stopped there may end.
uint64_t StopSlack(uint64_t limit) { return limit - rm::OpsCap(limit) + kGrowthStep; }

// A limit in the unit it is a whole number of (1.5 GiB, 512 MiB), else in
// bytes.
std::string SizeText(uint64_t n) {
  const uint64_t gib = rm::kMiB << 10;
  if (n % (gib << 10) == 0) return std::to_string(n / (gib << 10)) + " TiB";
  if (n >= gib && n % (gib / 2) == 0)
    return std::to_string(n / gib) + (n % gib ? ".5" : "") + " GiB";
  if (n % rm::kMiB == 0) return std::to_string(n / rm::kMiB) + " MiB";
  return std::to_string(n) + " bytes";
}

}  // namespace

std::string MapLimitReason(const std::string& path) {
  bool wide = sizeof(void*) >= 8;
  uint64_t own = rm::AddressSpaceLimit(wide, LargeAddressSpace());
  uint64_t limit = rm::LoweredByEnv(rm::kMapLimitVariable, own);
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return "";
  std::string text;
  if (size > limit)
    text = "the data file is larger than this build's limit of ";
  else if (size + StopSlack(limit) >= limit)
    text = "the data file has reached this build's limit of ";
  else
    return "";
  text += SizeText(limit);
  if (limit < own)
    text += std::string(" (lowered by ") + rm::kMapLimitVariable + ")";
  else if (!wide && limit < rm::kLargeAddressMapLimit)
    text += " (a large-address-aware host allows " + SizeText(rm::kLargeAddressMapLimit) + ")";
  return text;
}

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

std::string DataFileWriteReason(int32_t status, const std::string& path, uint32_t records,
                                const StoppedRecord& stopped) {
  if (status == RM_STATUS_DISK_FULL) return "no space left on the device";
  // The record manager reads a damaged file as far as it holds together,
  // but refuses to write into it.
  if (status == RM_STATUS_FILE_DAMAGED) return "it is damaged and takes no writes until it is salvaged";
  if (status != RM_STATUS_RECORD_LIMIT) return "";
  if (stopped.length > kMaxRecordBytes)
    return "record " + std::to_string(stopped.number) + " is " + std::to_string(stopped.length) +
           " bytes long, over the 256 MiB a record can hold";
  uint64_t fileLimit = 0;
  std::string reason =
      FileSizeLimit(&fileLimit) ? WriteLimitReason(path, StopSlack(fileLimit)) : std::string();
  if (reason.rfind("file too large", 0) == 0) return reason;
  reason = MapLimitReason(path);
  if (reason.empty() && records >= RM_MAX_RECORDS)
    reason = "the data file holds the most records it can (" + std::to_string(RM_MAX_RECORDS) + ")";
  return reason;
}

std::string DataFileWriteFailure(const char* what, uint16_t result, int32_t detail,
                                 const std::string& path, uint32_t records,
                                 const StoppedRecord& stopped) {
  if (result != KDX_RECMGR_FAILED && result != KDX_INDEX_FAILED && result != KDX_TARGET_FAILED)
    return "";
  std::string reason = DataFileWriteReason(detail, path, records, stopped);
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
