// Fuzz target for the sequential file reader, through KDXLoad against the
// scriptable test engine: any bytes as the sequential file (record counts,
// long-record lengths, line ends, end marks, huge lengths), with the first
// two bytes choosing the data file's unique key length and a failing
// insert. Checks what every load must leave: a result load can give, no
// file left open, no tracked memory, and as many records in the data file
// as the progress callback last counted.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fake_engine.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "fuzz/fuzz_support.h"

namespace {

using kdx_fuzz::Check;

uint32_t g_lastCount = 0;
int16_t KDX_API Counting(uint32_t count, uint32_t) {
  g_lastCount = count;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = "seq_fuzz_" + std::to_string(getpid()) + ".seq";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 2, 1, size - 2, f);
  std::fclose(f);

  kdx::FakeEngine engine;
  kdx::FakeFile& file = engine.AddFile("data.dat");
  file.uniqueLength = data[0] % 4;
  if (data[1] != 0) engine.Script({RM_OP_INSERT, data[1], 80, false});
  g_lastCount = 0xFFFFFFFFu;
  int32_t detail = -1;
  uint16_t result = kdx::Load(path.c_str(), "data.dat", nullptr, 3, &detail, Counting, 0);
  Check(result == 0 || result == KDX_FAILED || result == KDX_RECMGR_FAILED);
  Check((result == 0) == (detail == 0));
  Check(result != KDX_FAILED || detail == KDX_D_SEQ_FILE);
  Check(engine.OpenCount() == 0);
  Check(kdx::TrackerSnapshot().inUse == 0);
  // After a failure, a long record may stay in the data file uncounted:
  // its first part went in before the rest could be read.
  size_t stored = file.records.size();
  Check(stored == g_lastCount || (result != 0 && stored == g_lastCount + 1u));
  return 0;
}
