// Open, statistics and close on the record manager for kdxutil.
#include "cli/data_file_stat.h"

#include <cstring>

#include "cli/record_manager.h"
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

bool ReadDataFileStatistics(const std::string& path, const char* owner, std::vector<uint8_t>* stat,
                            std::string* problem) {
  if (path.size() > KDX_MAX_FILE_NAME) {
    *problem = "the data file name is too long";
    return false;
  }
  uint8_t position[kPositionBlockSize] = {};
  uint8_t key[kKeyBufferSize] = {};
  uint8_t ownerBuffer[kOwnerBufferSize] = {};
  std::memcpy(key, path.c_str(), path.size() + 1);
  if (owner != nullptr) std::memcpy(ownerBuffer, owner, std::strlen(owner) + 1);
  uint32_t length = kOwnerBufferSize;
  uint16_t rc =
      Engine()(kOpOpen, position, ownerBuffer, &length, key, kKeyLength, kKeyNumberMinusOne);
  ScrubBytes(ownerBuffer, sizeof ownerBuffer);
  if (rc != 0) {
    *problem = "cannot open " + path + ": record manager status " + std::to_string(rc);
    return false;
  }
  stat->assign(KDX_STAT_BUFFER_SIZE, 0);
  uint8_t statKey[kKeyBufferSize] = {};
  length = KDX_STAT_BUFFER_SIZE;
  rc = Engine()(kOpStat, position, stat->data(), &length, statKey, kKeyLength, kKeyNumberMinusOne);
  uint32_t none = 0;
  Engine()(kOpClose, position, nullptr, &none, key, kKeyLength, 0);
  if (rc != 0) {
    *problem =
        "cannot read the statistics of " + path + ": record manager status " + std::to_string(rc);
    return false;
  }
  return true;
}

}  // namespace kdxutil
