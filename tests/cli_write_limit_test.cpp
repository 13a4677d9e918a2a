// The causes kdxutil tells apart behind record manager status 54 (and 18)
// from what it can see of the data file: its size against the map limit of
// this process (as RMAPI32_MAP_LIMIT lowers it), its record count, the file
// size limit, the length of the record the write stopped at; a file that
// explains none of them gets no reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/platform.h"
#include "cli/write_limit.h"
#include "rm_status.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kdxutil {
namespace {

void SetMapLimit(const char* bytes) {
#ifdef _WIN32
  _putenv_s("RMAPI32_MAP_LIMIT", bytes ? bytes : "");
#else
  bytes ? setenv("RMAPI32_MAP_LIMIT", bytes, 1) : unsetenv("RMAPI32_MAP_LIMIT");
#endif
}

struct Case {
  const char* name;
  int32_t status;
  const char* mapLimit;  // RMAPI32_MAP_LIMIT; null: unset
  uint64_t size;         // of the data file (sparse)
  uint32_t records;      // its record count as the loop read it; 0: not known
  const char* reason;
  uint64_t stoppedLength = 0;  // of the record after them (a load knows it); 0: not known
};

const Case kCases[] = {
    {"a file grown to the lowered map limit", RM_STATUS_RECORD_LIMIT, "2000000", 1998848, 12576,
     "the data file has reached this build's limit of 2000000 bytes (lowered by "
     "RMAPI32_MAP_LIMIT)"},
    // Batches stop one commit reserve (here 1 MiB) short of the limit.
    {"a file one growth step short of where batches stop", RM_STATUS_RECORD_LIMIT, "4194304",
     (3u << 20) - 65536, 0,
     "the data file has reached this build's limit of 4 MiB (lowered by RMAPI32_MAP_LIMIT)"},
    {"a file short of it by more", RM_STATUS_RECORD_LIMIT, "4194304", (3u << 20) - 65536 - 4096, 0,
     ""},
    {"a file past the limit, made where it is larger", RM_STATUS_RECORD_LIMIT, "2000000", 8388608,
     0,
     "the data file is larger than this build's limit of 2000000 bytes (lowered by "
     "RMAPI32_MAP_LIMIT)"},
    {"a file with the most records it can hold", RM_STATUS_RECORD_LIMIT, nullptr, 65536,
     RM_MAX_RECORDS, "the data file holds the most records it can (4294967294)"},
    {"a file with room and records to spare: a record over 256 MiB, not said",
     RM_STATUS_RECORD_LIMIT, "2000000", 65536, RM_MAX_RECORDS - 1, ""},
    // The record the write stopped at is the cause wherever the file stands.
    {"the record it stopped at is over 256 MiB", RM_STATUS_RECORD_LIMIT, "2000000", 1998848, 12576,
     "record 12577 is 268435457 bytes long, over the 256 MiB a record can hold", 268435457},
    {"a record of 256 MiB stopped by the file's limit", RM_STATUS_RECORD_LIMIT, "2000000", 1998848,
     12576,
     "the data file has reached this build's limit of 2000000 bytes (lowered by "
     "RMAPI32_MAP_LIMIT)",
     268435456},
    {"a full device", RM_STATUS_DISK_FULL, nullptr, 65536, 0, "no space left on the device"},
    {"another status", RM_STATUS_IO_ERROR, "2000000", 8388608, 0, ""},
};

TEST(CliWriteLimit, TellsTheCausesOfAFullDataFileApart) {
  kdx::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Path("full.dat");
    kdx::WriteAll(path, std::string());
    std::filesystem::resize_file(path, c.size);
    SetMapLimit(c.mapLimit);
    StoppedRecord stopped;
    stopped.number = c.records + 1;
    stopped.length = c.stoppedLength;
    EXPECT_EQ(DataFileWriteReason(c.status, path, c.records, stopped), c.reason);
    SetMapLimit(nullptr);
  }
}

// Without the variable, the limit of the process itself: 1 TiB in a 64-bit
// one (no file reaches it in a test); in a 32-bit one 512 MiB, and 1.5 GiB
// when its address space reaches past 2 GiB, which the message suggests.
TEST(CliWriteLimit, NamesThe32BitLimitOfTheProcess) {
  if (sizeof(void*) >= 8) GTEST_SKIP() << "1 TiB in a 64-bit process";
  kdx::TempDir dir;
  std::string path = dir.Path("full.dat");
  kdx::WriteAll(path, std::string());
  bool large = LargeAddressSpace();
  std::filesystem::resize_file(path, (large ? 1536u : 512u) << 20);
  EXPECT_EQ(MapLimitReason(path),
            large ? "the data file has reached this build's limit of 1.5 GiB"
                  : "the data file has reached this build's limit of 512 MiB (a "
                    "large-address-aware host allows 1.5 GiB)");
  std::filesystem::resize_file(path, 1u << 20);
  EXPECT_EQ(MapLimitReason(path), "");
}

#ifndef _WIN32
// The file size limit comes before the map limit: the file stops within
// the commit reserve below it (and its last close cuts it there).
TEST(CliWriteLimit, FileSizeLimitBeforeTheMapLimit) {
  kdx::TempDir dir;
  std::string path = dir.Path("full.dat");
  kdx::WriteAll(path, std::string());
  std::filesystem::resize_file(path, 1000000 - 400000);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limited = old;
  limited.rlim_cur = 1000000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  SetMapLimit("2000000");
  std::string reason = DataFileWriteReason(RM_STATUS_RECORD_LIMIT, path, 0);
  SetMapLimit(nullptr);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(reason, "file too large (the file size limit is 1000000 bytes)");
}
#endif

}  // namespace
}  // namespace kdxutil
