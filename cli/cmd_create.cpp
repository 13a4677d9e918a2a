// kdxutil create DESCFILE DATAFILE [owner options]: reads a whole-file
// description and creates the data file it describes on the record
// manager.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/data_file_create.h"
#include "cli/description.h"
#include "cli/messages.h"
#include "cli/owner_options.h"
#include "kdxut32.h"

namespace kdxutil {

int RunCreate(int argc, char** argv, const Options&) {
  OwnerOption owner;
  std::vector<const char*> files;
  for (int i = 0; i < argc; ++i) {
    std::string error;
    if (owner.Parse(argc, argv, &i, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "kdxutil: create: %s\n", error.c_str());
        return kExitUsage;
      }
      continue;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "kdxutil: create: unknown option %s\n",
                   OptionName(argv[i]).c_str());
      return kExitUsage;
    }
    files.push_back(argv[i]);
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: kdxutil create DESCFILE DATAFILE [--owner-prompt | "
                         "--owner-file FILE | --owner-env VAR]\n");
    return kExitUsage;
  }
  const char* descFile = files[0];
  const char* dataFile = files[1];
  if (std::strlen(dataFile) > KDX_MAX_FILE_NAME) {
    std::fprintf(stderr, "kdxutil: the data file name is longer than %d characters\n",
                 KDX_MAX_FILE_NAME);
    return kExitFailure;
  }
  // Resolved before anything is read or created, so that a missing or
  // overlong owner name stops the command early.
  std::string error;
  if (!owner.Resolve(dataFile, &error)) {
    std::fprintf(stderr, "kdxutil: create: %s\n", error.c_str());
    return kExitFailure;
  }

  std::vector<uint8_t> stat;
  if (!ReadDescription(descFile, &stat)) return kExitFailure;

  uint16_t status = CreateDataFile(dataFile, stat, owner.c_str(), true);
  if (status != 0) {
    std::fprintf(stderr, "kdxutil: cannot create %s: record manager status %u\n", dataFile,
                 static_cast<unsigned>(status));
    return kExitFailure;
  }
  std::printf("%s: created from %s\n", dataFile, descFile);
  return kExitOk;
}

}  // namespace kdxutil
