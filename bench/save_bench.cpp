// Save benchmark: KDXSave (the library's internal entry, linked from the
// static core) against the floor, a loop of our own that does the same
// engine reads and writes the same bytes with plain buffered stdio, on the
// same data files in the same run. Also reports the tracker's high-water
// mark during each save and checks that both outputs are byte-identical.
//
//   save_bench prepare DIR      creates DIR/small.dat and DIR/long.dat
//   save_bench run DIR [RUNS]   times every case (median of RUNS, default 3)
//
// One tab-separated line per case on standard output:
//   save <set> <order> <records> <ours s> <floor s> <ratio> <high water> <capacity> <bytes>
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

using bench::RecordSet;

constexpr uint32_t kBufferSize = KDX_TRANSFER_BUFFER_SIZE;
constexpr uint32_t kPieceWanted = kBufferSize - kdx::kPieceDescriptorSize;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "save_bench: %s\n", what.c_str());
  std::exit(1);
}

void PutPrefix(FILE* f, uint32_t n) {
  char digits[16];
  int len = std::snprintf(digits, sizeof digits, "%u,", static_cast<unsigned>(n));
  std::fwrite(digits, 1, static_cast<size_t>(len), f);
}

// The floor: open, read every record in the order asked for, write it with
// its prefix and CR LF through stdio, end mark, close. A long record (status
// 22) is finished with piece reads and gets the 11-byte prefix written into
// the gap left for it.
void FloorSave(const std::string& dat, const std::string& seq, bool byKey) {
  uint8_t block[128] = {};
  uint8_t key[256] = {};
  std::vector<uint8_t> buf(kBufferSize);
  uint8_t* data = buf.data();
  std::string path = dat;
  uint32_t n = 0;
  bench::RmExpect(bench::Rm(RM_OP_OPEN, block, nullptr, &n, &path[0], 0), "open");
  FILE* f = std::fopen(seq.c_str(), "wb");
  if (f == nullptr) Die("cannot create " + seq);
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  const uint8_t crlf[2] = {13, 10};
  uint16_t first = byKey ? RM_OP_GET_FIRST : RM_OP_STEP_FIRST;
  uint16_t next = byKey ? RM_OP_GET_NEXT : RM_OP_STEP_NEXT;
  int keyNumber = byKey ? 0 : -1;
  for (uint16_t op = first;; op = next) {
    n = kBufferSize;
    uint16_t st = bench::Rm(op, block, data, &n, key, keyNumber);
    if (st == RM_STATUS_END_OF_FILE) break;
    if (st == 0) {
      PutPrefix(f, n);
      std::fwrite(data, 1, n, f);
      std::fwrite(crlf, 1, 2, f);
      continue;
    }
    if (st != RM_STATUS_RECORD_TOO_LONG) bench::RmExpect(st, "read");
    const char gap[11] = {};
    std::fwrite(gap, 1, sizeof gap, f);
    std::fwrite(data, 1, n, f);
    uint32_t total = n;
    uint8_t area[4];
    uint32_t four = 4;
    bench::RmExpect(bench::Rm(RM_OP_GET_POSITION, block, area, &four, nullptr, 0), "position");
    uint32_t position = kdx::GetU32(area, 0);
    do {
      n = kBufferSize;
      kdx::PutPieceDescriptor(data, position, kPieceWanted);
      st = bench::Rm(RM_OP_GET_DIRECT, block, data, &n, key, -2);
      if (st != 0 && st != 103) bench::RmExpect(st, "piece read");
      if (st == 0 && n > 0) std::fwrite(data, 1, n, f);
      if (st == 0) total += n;
    } while (st == 0 && n >= kPieceWanted);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%010u,", static_cast<unsigned>(total));
    std::fseek(f, -static_cast<long>(total) - 11, SEEK_CUR);
    std::fwrite(prefix, 1, 11, f);
    std::fseek(f, static_cast<long>(total), SEEK_CUR);
    std::fwrite(crlf, 1, 2, f);
  }
  const uint8_t end = 26;
  std::fwrite(&end, 1, 1, f);
  if (std::fclose(f) != 0) Die("cannot write " + seq);
  bench::RmExpect(bench::Rm(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 0), "close");
}

void OurSave(const std::string& dat, const std::string& seq, bool byKey) {
  int32_t detail = 0;
  uint16_t r = kdx::Save(dat.c_str(), seq.c_str(), nullptr, byKey ? 0u : 0xFFFFu, nullptr, nullptr,
                         1000, &detail, nullptr, 0);
  if (r != 0) Die("KDXSave: " + std::to_string(r) + "/" + std::to_string(detail));
}

bool SameBytes(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> x(1 << 20), y(1 << 20);
  while (same) {
    size_t na = std::fread(x.data(), 1, x.size(), fa);
    size_t nb = std::fread(y.data(), 1, y.size(), fb);
    if (na != nb || std::memcmp(x.data(), y.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

void RunCase(const RecordSet& set, const std::string& dir, bool byKey, int runs) {
  std::string dat = dir + "/" + set.name + ".dat";
  std::string ours = dir + "/" + set.name + (byKey ? ".key" : ".phys") + ".ours.seq";
  std::string floor = dir + "/" + set.name + (byKey ? ".key" : ".phys") + ".floor.seq";

  // One untimed save of each kind first, so both start with the data file
  // in the page cache.
  FloorSave(dat, floor, byKey);
  kdx::TrackerResetHighWater();
  OurSave(dat, ours, byKey);
  kdx::TrackerState t = kdx::TrackerSnapshot();
  if (!SameBytes(ours, floor)) Die(std::string("outputs differ for ") + set.name);

  double floorSeconds = bench::MedianSeconds(runs, [&] { FloorSave(dat, floor, byKey); });
  double oursSeconds = bench::MedianSeconds(runs, [&] { OurSave(dat, ours, byKey); });
  std::printf("save\t%s\t%s\t%u\t%.4f\t%.4f\t%.3f\t%u\t%u\t%lld\n", set.name,
              byKey ? "key" : "physical", set.count, oursSeconds, floorSeconds,
              oursSeconds / floorSeconds, t.highWater, t.capacity, bench::FileBytes(ours));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: save_bench prepare|run DIR [RUNS]");
  std::string mode = argv[1], dir = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (runs < 1) runs = 1;
  const RecordSet* sets[] = {&bench::kSmall, &bench::kLong};
  if (mode == "prepare") {
    for (const RecordSet* set : sets) bench::FillDataFile(*set, dir + "/" + set->name + ".dat");
    return 0;
  }
  if (mode != "run") Die("unknown mode " + mode);
  for (const RecordSet* set : sets) {
    RunCase(*set, dir, false, runs);
    RunCase(*set, dir, true, runs);
  }
  return 0;
}
