// describe's warnings: what the description reader passed over, and a
// layout our record manager would refuse, found by creating it in a
// private temporary directory, so that it is reported with its rule before
// anyone creates the real file.
#include "cli/description_check.h"

#include <cstdio>

#include "cli/console.h"
#include "cli/data_file_create.h"
#include "cli/temp_file.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

unsigned WarnAboutLayout(const char* command, const std::string& descFile,
                         const std::vector<uint8_t>& stat) {
  TempFile temp;
  if (!temp.Create("check.dat")) return 0;  // the check is a help, not a requirement
  uint16_t status = CreateDataFile(temp.path().c_str(), stat, nullptr, false);
  if (status == 0) return 0;
  Problem(command, descFile,
          "warning: the record manager would refuse this layout: " +
              CreateRefusal(status, stat, descFile));
  return 1;
}

}  // namespace

unsigned WarnAboutDescription(const char* command, const std::string& descFile,
                              const std::vector<uint8_t>& stat, uint16_t layout,
                              const std::vector<std::string>& readerWarnings) {
  unsigned warnings = 0;
  for (const std::string& w : readerWarnings) {
    Problem(command, "", w);
    ++warnings;
  }
  if (layout == KDX_LAYOUT_FILE) warnings += WarnAboutLayout(command, descFile, stat);
  return warnings;
}

}  // namespace kdxutil
