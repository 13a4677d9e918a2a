// Description files written by kdxutil, to a file or to standard output.
#include "cli/description_output.h"

#include "cli/report_output.h"
#include "desc/stat_to_desc.h"

namespace kdxutil {

int WriteDescriptionFile(const uint8_t* stat, const std::string& comment,
                         const uint8_t* acsSources, uint16_t layoutType, const char* outFile,
                         const char* command) {
  return WriteTextOutput(outFile, "description", command, [&](const char* path, int32_t* status) {
    return kdx::StatToDesc(0, stat, comment.c_str(), acsSources, path, layoutType, status);
  });
}

}  // namespace kdxutil
