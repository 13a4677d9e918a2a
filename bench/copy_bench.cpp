// Copy benchmark: KDXCopy (the library's internal entry, linked from the
// static core) against the floor, a loop of our own that makes the same
// engine calls without the library (reads straight into one buffer,
// inserts from it; long records: insert of the first 57000 bytes, then
// piece reads and appends), in the same run, each from the save
// benchmark's filled data file into a fresh empty file of the same layout.
// Also reports the tracker's high-water mark during a copy.
//
//   copy_bench run DIR [RUNS]   times every case (median of RUNS, default 5);
//                               DIR holds small.dat and long.dat
//                               (save_bench prepare DIR)
//
// One tab-separated line per case on standard output:
//   copy <set> <order> <records> <ours s> <floor s> <ratio> <high water> <capacity>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_records.h"
#include "frame/bytes.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "kdxut32.h"
#include "rm_status.h"
#include "transfer/piece.h"

namespace {

using bench::Die;
using bench::RecordSet;

constexpr uint32_t kBufferSize = KDX_TRANSFER_BUFFER_SIZE;
constexpr uint32_t kPieceSize = kBufferSize - RM_APPEND_DESCRIPTOR_SIZE;

void Open(uint8_t* block, const std::string& path, int mode) {
  uint8_t owner[9] = {};
  uint32_t n = sizeof owner;
  std::string p = path;
  bench::RmExpect(bench::Rm(RM_OP_OPEN, block, owner, &n, &p[0], mode), "open");
}

// The same calls as the copy makes, in a plain loop.
void FloorCopy(const std::string& from, const std::string& to, bool byKey) {
  uint8_t source[128] = {}, target[128] = {};
  uint8_t key[256] = {};
  std::vector<uint8_t> buf(kBufferSize);
  Open(source, from, 0);
  Open(target, to, -1);
  uint32_t n = kBufferSize;
  bench::RmExpect(bench::Rm(RM_OP_STAT, source, buf.data(), &n, key, -1), "stat");
  bool longMode = false;
  uint16_t st;
  for (bool first = true;; first = false) {
    uint16_t op = byKey ? (first ? RM_OP_GET_FIRST : RM_OP_GET_NEXT) : RM_OP_STEP_NEXT;
    n = kBufferSize;
    st = bench::Rm(op, source, buf.data(), &n, key, 0);
    if (st == RM_STATUS_END_OF_FILE) break;
    if (st == RM_STATUS_RECORD_TOO_LONG) longMode = true;
    else bench::RmExpect(st, "read");
    bench::RmExpect(bench::Rm(RM_OP_INSERT, target, buf.data(), &n, key, 0), "insert");
    if (!longMode) continue;
    uint8_t pos[4];
    n = 4;
    bench::RmExpect(bench::Rm(RM_OP_GET_POSITION, source, pos, &n, key, -1), "position");
    for (;;) {
      kdx::PutPieceDescriptor(buf.data(), kdx::GetU32(pos, 0), kPieceSize);
      uint32_t m = kPieceSize;
      st = bench::Rm(RM_OP_GET_DIRECT, source, buf.data(), &m, key, -2);
      if (st == RM_STATUS_NO_BYTES_LEFT) break;
      bench::RmExpect(st, "piece");
      std::memmove(buf.data() + RM_APPEND_DESCRIPTOR_SIZE, buf.data(), m);
      kdx::PutAppendDescriptor(buf.data(), m);
      n = m + RM_APPEND_DESCRIPTOR_SIZE;
      bench::RmExpect(bench::Rm(RM_OP_APPEND, target, buf.data(), &n, key, 0), "append");
      if (m < kPieceSize) break;
    }
  }
  bench::RmExpect(bench::Rm(RM_OP_CLOSE, source, nullptr, nullptr, nullptr, 0), "close");
  bench::RmExpect(bench::Rm(RM_OP_CLOSE, target, nullptr, nullptr, nullptr, 0), "close");
}

void OurCopy(const std::string& from, const std::string& to, bool byKey) {
  int32_t detail = 0;
  uint16_t r = kdx::Copy(from.c_str(), to.c_str(), nullptr, nullptr, byKey ? 0 : 0xFFFF, 1000,
                         &detail, nullptr, 0);
  if (r != 0) Die("KDXCopy: " + std::to_string(r) + "/" + std::to_string(detail));
}

uint32_t RecordCount(const std::string& dat) {
  uint8_t block[128] = {};
  std::vector<uint8_t> stat(33455);
  Open(block, dat, 0);
  uint32_t n = static_cast<uint32_t>(stat.size());
  bench::RmExpect(bench::Rm(RM_OP_STAT, block, stat.data(), &n, nullptr, -1), "stat");
  bench::RmExpect(bench::Rm(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 0), "close");
  return kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT);
}

void RunCase(const RecordSet& set, bool byKey, const std::string& dir, int runs) {
  std::string from = dir + "/" + set.name + ".dat";
  std::string to = dir + "/" + set.name + ".copy.dat";
  auto fresh = [&] { bench::CreateDataFile(set, to); };

  fresh();
  kdx::TrackerResetHighWater();
  OurCopy(from, to, byKey);
  kdx::TrackerState t = kdx::TrackerSnapshot();
  if (RecordCount(to) != set.count) Die(std::string("wrong record count after copying ") + set.name);

  bench::Medians m = bench::MedianSeconds(runs, [&] { OurCopy(from, to, byKey); },
                                          [&] { FloorCopy(from, to, byKey); }, fresh);
  if (RecordCount(to) != set.count) Die(std::string("wrong record count after the timed copies"));
  std::printf("copy\t%s\t%s\t%u\t%.4f\t%.4f\t%.3f\t%u\t%u\n", set.name,
              byKey ? "key" : "physical", set.count, m.a, m.b, m.a / m.b, t.highWater,
              t.capacity);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "run") Die("usage: copy_bench run DIR [RUNS]");
  std::string dir = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (runs < 1) runs = 1;
  for (const RecordSet* set : {&bench::kSmall, &bench::kLong})
    for (bool byKey : {false, true}) RunCase(*set, byKey, dir, runs);
  return 0;
}
