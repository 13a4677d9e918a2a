// Open, statistics and close on the record manager for kdxutil.
#include "cli/data_file_stat.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/messages.h"
#include "cli/record_manager.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

constexpr uint8_t kKeyNumberMinusOne = 255;
constexpr size_t kOwnerBufferSize = 9;  // 8 characters and the NUL

void ScrubBytes(uint8_t* p, size_t n) {
  volatile uint8_t* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

std::string EngineProblem(int32_t status, const std::string& path) {
  std::error_code ec;
  if ((status == RM_STATUS_IO_ERROR || status == RM_STATUS_FILE_NOT_FOUND) &&
      std::filesystem::is_directory(path, ec))
    return "is a directory";
  return EngineStatusText(status);
}

bool HeldDataFile::Open(const std::string& path, const char* owner, std::string* problem) {
  Close();
  if (path.size() > KDX_MAX_FILE_NAME) {
    *problem = "the name is longer than " + std::to_string(KDX_MAX_FILE_NAME) + " characters";
    return false;
  }
  uint8_t ownerBuffer[kOwnerBufferSize] = {};
  std::memset(position_, 0, sizeof position_);
  std::memset(key_, 0, sizeof key_);
  std::memcpy(key_, path.c_str(), path.size() + 1);
  if (owner != nullptr) std::memcpy(ownerBuffer, owner, std::strlen(owner) + 1);
  uint32_t length = kOwnerBufferSize;
  uint16_t rc =
      Engine()(RM_OP_OPEN, position_, ownerBuffer, &length, key_, kKeyLength, kKeyNumberMinusOne);
  ScrubBytes(ownerBuffer, sizeof ownerBuffer);
  if (rc != 0) {
    *problem = "cannot open: " + EngineProblem(rc, path) + " (status " + std::to_string(rc) + ")";
    return false;
  }
  path_ = path;
  open_ = true;
  return true;
}

bool HeldDataFile::Statistics(std::vector<uint8_t>* stat, std::string* problem) {
  stat->assign(KDX_STAT_BUFFER_SIZE, 0);
  uint8_t statKey[kKeyBufferSize] = {};
  uint32_t length = KDX_STAT_BUFFER_SIZE;
  uint16_t rc =
      Engine()(RM_OP_STAT, position_, stat->data(), &length, statKey, kKeyLength, kKeyNumberMinusOne);
  if (rc != 0) {
    *problem = "cannot read the statistics: " + EngineStatusText(rc) + " (status " +
               std::to_string(rc) + ")";
    return false;
  }
  return true;
}

uint16_t HeldDataFile::Close() {
  if (!open_) return 0;
  uint32_t none = 0;
  uint16_t rc = Engine()(RM_OP_CLOSE, position_, nullptr, &none, key_, kKeyLength, 0);
  open_ = false;
  return rc;
}

uint32_t HeldRecordCount(HeldDataFile* held, const char* path, const char* owner) {
  std::vector<uint8_t> stat;
  std::string problem;
  if (!held->Open(path, owner, &problem) || !held->Statistics(&stat, &problem)) return 0;
  return kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT);
}

bool ReadDataFileStatistics(const std::string& path, const char* owner, std::vector<uint8_t>* stat,
                            std::string* problem) {
  HeldDataFile file;
  if (!file.Open(path, owner, problem)) return false;
  bool ok = file.Statistics(stat, problem);
  file.Close();
  return ok;
}

}  // namespace kdxutil
