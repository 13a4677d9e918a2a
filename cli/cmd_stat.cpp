// kdxutil stat: opens a data file on the record manager, reads its
// statistics, closes it, and writes the statistics report, either to the
// file named by -o or, through a private temporary file, to standard output.
#include "cli/cmd_stat.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/owner_options.h"
#include "cli/record_manager.h"
#include "cli/report_output.h"
#include "kdxut32.h"
#include "rmapi32.h"

namespace kdxutil {

namespace {

constexpr uint8_t kKeyNumberMinusOne = 255;
constexpr size_t kOwnerBufferSize = 9;  // 8 characters and the NUL

const char kStatUsage[] =
    "usage: kdxutil stat DATAFILE [-o REPORT] [--owner-prompt | --owner-file FILE |\n"
    "                                          --owner-env VAR]\n"
    "Writes the statistics report of DATAFILE to REPORT, or to standard output.\n";

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "kdxutil: stat: %s\n%s", problem.c_str(), kStatUsage);
  return kExitUsage;
}

void ScrubBytes(uint8_t* p, size_t n) {
  volatile uint8_t* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

// Opens the data file, reads its statistics into *stat and closes it.
// Prints what went wrong and returns false on a record manager failure.
bool ReadStatistics(const std::string& dataFile, const char* owner, std::vector<uint8_t>* stat) {
  uint8_t position[kPositionBlockSize] = {};
  uint8_t key[kKeyBufferSize] = {};
  uint8_t ownerBuffer[kOwnerBufferSize] = {};
  std::memcpy(key, dataFile.c_str(), dataFile.size() + 1);
  if (owner != nullptr) std::memcpy(ownerBuffer, owner, std::strlen(owner) + 1);
  uint32_t length = kOwnerBufferSize;
  uint16_t rc =
      Engine()(kOpOpen, position, ownerBuffer, &length, key, kKeyLength, kKeyNumberMinusOne);
  ScrubBytes(ownerBuffer, sizeof ownerBuffer);
  if (rc != 0) {
    std::fprintf(stderr, "kdxutil: cannot open %s: record manager status %u\n", dataFile.c_str(),
                 static_cast<unsigned>(rc));
    return false;
  }
  stat->assign(KDX_STAT_BUFFER_SIZE, 0);
  uint8_t statKey[kKeyBufferSize] = {};
  length = KDX_STAT_BUFFER_SIZE;
  rc = Engine()(kOpStat, position, stat->data(), &length, statKey, kKeyLength, kKeyNumberMinusOne);
  uint32_t none = 0;
  Engine()(kOpClose, position, nullptr, &none, key, kKeyLength, 0);
  if (rc != 0) {
    std::fprintf(stderr, "kdxutil: cannot read the statistics of %s: record manager status %u\n",
                 dataFile.c_str(), static_cast<unsigned>(rc));
    return false;
  }
  return true;
}

}  // namespace

int RunStat(int argc, char** argv, const Options&) {
  std::string dataFile, reportFile;
  bool haveDataFile = false, haveReportFile = false, optionsDone = false;
  OwnerOption owner;
  for (int i = 0; i < argc; ++i) {
    std::string error;
    const char* arg = argv[i];
    if (!optionsDone && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsDone = true;
      } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
        std::printf("%s", kStatUsage);
        return kExitOk;
      } else if (std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0) {
        if (i + 1 >= argc) return UsageError(std::string(arg) + " needs a file name");
        reportFile = argv[++i];
        haveReportFile = true;
      } else if (owner.Parse(argc, argv, &i, &error)) {
        if (!error.empty()) return UsageError(error);
      } else {
        return UsageError("unknown option " + OptionName(arg));
      }
      continue;
    }
    if (haveDataFile) return UsageError("more than one data file given");
    dataFile = arg;
    haveDataFile = true;
  }
  if (!haveDataFile) return UsageError("no data file given");
  if (dataFile.size() > KDX_MAX_FILE_NAME) {
    std::fprintf(stderr, "kdxutil: the data file name is longer than %d characters\n",
                 KDX_MAX_FILE_NAME);
    return kExitFailure;
  }
  std::string error;
  if (!owner.Resolve(dataFile.c_str(), &error)) {
    std::fprintf(stderr, "kdxutil: %s\n", error.c_str());
    return kExitFailure;
  }

  std::vector<uint8_t> stat;
  if (!ReadStatistics(dataFile, owner.c_str(), &stat)) return kExitFailure;

  return WriteStatReport(stat.data(), dataFile.c_str(),
                         haveReportFile ? reportFile.c_str() : nullptr, "stat");
}

}  // namespace kdxutil
