// Description reading and its error lines for kdxutil.
#include "cli/description.h"

#include <cstdio>

#include "cli/messages.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {
// errorSegment before the call: a value the reader never stores.
constexpr int16_t kNotReached = -3;
}  // namespace

std::string DescriptionError(const std::string& file, uint16_t result, int32_t detail,
                             int16_t errorSegment) {
  std::string line = file + ": ";
  if (errorSegment == -1)
    line += "leading comment: ";
  else if (errorSegment == 0)
    line += "file settings: ";
  else if (errorSegment >= 1 && errorSegment <= KDX_MAX_SEGMENTS)
    line += "segment " + std::to_string(errorSegment) + ": ";
  const char* text = DetailText(detail);
  line += text != nullptr ? text : ResultText(result);
  return line + " (" + std::to_string(detail) + ")";
}

bool ReadDescription(const char* file, std::vector<uint8_t>* stat) {
  stat->assign(KDX_STAT_BUFFER_SIZE, 0);
  int16_t errorSegment = kNotReached;
  int32_t status = 0;
  uint16_t result = KDXDescToStat(0, stat->data(), nullptr, nullptr, file, KDX_LAYOUT_FILE,
                                  &errorSegment, &status);
  if (result == KDX_OK) return true;
  std::fprintf(stderr, "%s\n", DescriptionError(file, result, status, errorSegment).c_str());
  return false;
}

}  // namespace kdxutil
