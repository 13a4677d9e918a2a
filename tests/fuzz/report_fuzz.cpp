// Fuzz target for the statistics report: any bytes as a statistics buffer
// of exactly the documented 33455 bytes (shorter inputs padded with the
// first byte's choice of filler), so that AddressSanitizer sees any read
// past it. The first byte also chooses the layout: a whole-file buffer goes
// to the report as it is; a one-key buffer first through kdxutil's turning
// of a key into a one-key file layout, as `kdxutil describe --one-key` does.
// Checks a result the report can give and no tracked memory left.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cli/key_layout.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "fuzz/fuzz_support.h"

namespace {

using kdx_fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool oneKey = (data[0] & 1) != 0;
  uint8_t filler = (data[0] & 2) ? 0xFF : 0x00;
  std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, filler);
  size_t n = size - 1 < stat.size() ? size - 1 : stat.size();
  if (n > 0) std::memcpy(stat.data(), data + 1, n);

  std::vector<uint8_t> report = stat;
  if (oneKey) {
    std::vector<uint8_t> file;
    if (!kdxutil::KeyToFileLayout(stat, &file)) return 0;
    report = file;
  }
  std::vector<uint8_t> exact(report.begin(), report.end());
  exact.resize(KDX_STAT_BUFFER_SIZE, filler);
  int32_t detail = -1;
  uint16_t result = kdx::StatToReport(exact.data(), "FUZZ.DAT", "/dev/null", &detail);
  Check(result == 0 || result == KDX_FILE_FAILED || result == KDX_FAILED);
  Check((result == 0) == (detail == 0));
  Check(kdx::TrackerSnapshot().inUse == 0);
  return 0;
}
