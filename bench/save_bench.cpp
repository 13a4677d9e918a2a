// Save benchmark: KDXSave (the library's internal entry, linked from the
// static core) against the floor, a loop of our own that does the same
// engine reads and writes the same bytes through a plain buffer, on the
// same data files in the same run. Also reports the tracker's high-water
// mark during each save and checks that both outputs are byte-identical.
//
//   save_bench prepare DIR      creates DIR/small.dat and DIR/long.dat
//   save_bench run DIR [RUNS]   times every case (median of RUNS, default 5)
//   save_bench ours|floor DIR SET ORDER   one save (SET small|long, ORDER
//                               physical|key), for a profiler
//
// One tab-separated line per case on standard output:
//   save <set> <order> <records> <ours s> <floor s> <ratio> <high water> <capacity> <bytes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_records.h"
#include "bench/plain_writer.h"
#include "frame/bytes.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "kdxut32.h"
#include "rm_status.h"
#include "transfer/piece.h"

namespace {

using bench::RecordSet;

constexpr uint32_t kBufferSize = KDX_TRANSFER_BUFFER_SIZE;
constexpr uint32_t kPieceWanted = kBufferSize - RM_PIECE_DESCRIPTOR_SIZE;

using bench::Die;

// The floor: open, read every record in the order asked for, write it with
// its prefix and CR LF, end mark, close. A long record (status 22) is
// finished with piece reads and gets the 11-byte prefix written into the
// gap left for it.
void FloorSave(const std::string& dat, const std::string& seq, bool byKey) {
  uint8_t block[128] = {};
  uint8_t key[256] = {};
  std::vector<uint8_t> buf(kBufferSize);
  uint8_t* data = buf.data();
  std::string path = dat;
  uint32_t n = 0;
  bench::RmExpect(bench::Rm(RM_OP_OPEN, block, nullptr, &n, &path[0], 0), "open");
  bench::PlainWriter out(seq);
  const uint8_t crlf[2] = {13, 10};
  uint16_t first = byKey ? RM_OP_GET_FIRST : RM_OP_STEP_FIRST;
  uint16_t next = byKey ? RM_OP_GET_NEXT : RM_OP_STEP_NEXT;
  int keyNumber = byKey ? 0 : -1;
  for (uint16_t op = first;; op = next) {
    n = kBufferSize;
    uint16_t st = bench::Rm(op, block, data, &n, key, keyNumber);
    if (st == RM_STATUS_END_OF_FILE) break;
    if (st == 0) {
      out.PutDecimal(n);
      out.Put(",", 1);
      out.Put(data, n);
      out.Put(crlf, 2);
      continue;
    }
    if (st != RM_STATUS_RECORD_TOO_LONG) bench::RmExpect(st, "read");
    const char gap[11] = {};
    int64_t at = out.offset();
    out.Put(gap, sizeof gap);
    out.Put(data, n);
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
      if (st == 0 && n > 0) out.Put(data, n);
      if (st == 0) total += n;
    } while (st == 0 && n >= kPieceWanted);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%010u,", static_cast<unsigned>(total));
    out.Patch(at, prefix, 11);
    out.Put(crlf, 2);
  }
  const uint8_t end = 26;
  out.Put(&end, 1);
  // The data file closes first, as in the save: the engine's sync at close
  // then does not meet the writeback that closing a rewritten output file
  // starts on some file systems.
  bench::RmExpect(bench::Rm(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 0), "close");
  out.Close();
}

void OurSave(const std::string& dat, const std::string& seq, bool byKey) {
  int32_t detail = 0;
  uint16_t r = kdx::Save(dat.c_str(), seq.c_str(), nullptr, byKey ? 0u : 0xFFFFu, nullptr, nullptr,
                         1000, &detail, nullptr, 0);
  if (r != 0) Die("KDXSave: " + std::to_string(r) + "/" + std::to_string(detail));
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
  if (!bench::SameFileBytes(ours, floor)) Die(std::string("outputs differ for ") + set.name);

  bench::Medians m = bench::MedianSeconds(runs, [&] { OurSave(dat, ours, byKey); },
                                          [&] { FloorSave(dat, floor, byKey); });
  double oursSeconds = m.a, floorSeconds = m.b;
  std::printf("save\t%s\t%s\t%u\t%.4f\t%.4f\t%.3f\t%u\t%u\t%lld\n", set.name,
              byKey ? "key" : "physical", set.count, oursSeconds, floorSeconds,
              oursSeconds / floorSeconds, t.highWater, t.capacity, bench::FileBytes(ours));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: save_bench prepare|run|ours|floor DIR ...");
  std::string mode = argv[1], dir = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (runs < 1) runs = 1;
  const RecordSet* sets[] = {&bench::kSmall, &bench::kLong};
  if (mode == "prepare") {
    for (const RecordSet* set : sets) bench::FillDataFile(*set, dir + "/" + set->name + ".dat");
    return 0;
  }
  if ((mode == "ours" || mode == "floor") && argc > 4) {
    // One save of one case, for a profiler.
    const RecordSet* set = bench::FindSet(argv[3]);
    if (set == nullptr) Die("unknown set");
    bool byKey = std::strcmp(argv[4], "key") == 0;
    std::string dat = dir + "/" + set->name + ".dat";
    std::string seq = dir + "/" + set->name + "." + mode + ".one.seq";
    if (mode == "ours") OurSave(dat, seq, byKey);
    else FloorSave(dat, seq, byKey);
    return 0;
  }
  if (mode != "run") Die("unknown mode " + mode);
  for (const RecordSet* set : sets) {
    RunCase(*set, dir, false, runs);
    RunCase(*set, dir, true, runs);
  }
  return 0;
}
