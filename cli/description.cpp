// Description reading and its error lines for kdxutil.
#include "cli/description.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/console.h"
#include "cli/description_walk.h"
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
  return line + " (" + std::to_string(result) + "/" + std::to_string(detail) + ")";
}

std::string LocatedDescriptionError(const std::string& file, uint16_t layoutType, uint16_t result,
                                    int32_t detail, int16_t errorSegment) {
  std::string codes = " (" + std::to_string(result) + "/" + std::to_string(detail) + ")";
  DescWalk walk = WalkDescription(file, layoutType);
  if (walk.read && walk.detail == detail && detail != 0)
    return Where(file, walk.fault) + walk.fault.text + codes;
  if (walk.read && detail == KDX_D_ACS_FILE && !walk.acsNames.empty()) {
    const DescNote* name = &walk.acsNames.back();
    for (const DescNote& n : walk.acsNames)
      if (n.segment == errorSegment) name = &n;
    std::string upper = name->text.substr(6, name->text.size() - 7);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    return Where(file, *name) + name->text + ": cannot open or read the ACS file " + upper +
           " in " + dir + " (an ACS file is looked for by its uppercased name in the current "
           "directory, and must hold 265 bytes)" + codes;
  }
  return DescriptionError(file, result, detail, errorSegment);
}

bool ReadDescription(const char* command, const char* file, std::vector<uint8_t>* stat, uint16_t layoutType,
                     std::string* comment, std::vector<uint8_t>* acsSources) {
  stat->assign(KDX_STAT_BUFFER_SIZE, 0);
  std::vector<char> text(comment != nullptr ? KDX_COMMENT_BUFFER_SIZE : 0, 0);
  if (acsSources != nullptr) acsSources->assign(KDX_ACS_SOURCES_SIZE, 0);
  int16_t errorSegment = kNotReached;
  int32_t status = 0;
  uint16_t result = KDXDescToStat(0, stat->data(), comment != nullptr ? text.data() : nullptr,
                                  acsSources != nullptr ? acsSources->data() : nullptr, file,
                                  layoutType, &errorSegment, &status);
  if (comment != nullptr) *comment = text.data();
  if (result == KDX_OK) return true;
  Problem(command, "", LocatedDescriptionError(file, layoutType, result, status, errorSegment));
  return false;
}

}  // namespace kdxutil
