// Index benchmark: KDXIndex over an 8-byte field that the records have no
// key for (bytes 11-18 of the 1,000,000 records of 100 bytes), then KDXSave
// in the order of that index file, against the floor: the same engine
// calls in a loop of our own without the library (open, statistics,
// create, open; step, position, insert; closes; then index reads, direct
// reads and the same output bytes through a plain buffer), on the same
// data file in the same run. Both sequential files are compared byte for
// byte; the tracker's high-water mark is read over the library's pair.
//
//   index_bench run DIR [RUNS]   times the pair (median of RUNS, default 5);
//                                DIR/small.dat comes from `save_bench prepare`
//   index_bench ours|floor DIR   one index and save, for a profiler
//
// One tab-separated line on standard output:
//   index small <records> <ours index s> <floor index s> <ratio> <ours save s> <floor save s>
//         <ratio> <ours total s> <floor total s> <ratio> <high water> <capacity> <bytes>
#include <algorithm>
#include <chrono>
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

namespace {

using bench::Die;
using bench::Rm;
using bench::RmExpect;

constexpr uint16_t kFieldPosition = 11;  // 1-based, just after the record's own key
constexpr uint16_t kFieldLength = 8;
constexpr uint32_t kRecordArea = 4088;
constexpr uint32_t kIndexRecordLength = 4 + kFieldLength;
constexpr uint16_t kKeyFlags = KDX_KF_DUPLICATES | KDX_KF_EXTENDED_TYPE;

struct Paths {
  std::string dat, idx, seq;
};

// The one-key definition the library is given: the field, a string with
// duplicates.
std::vector<uint8_t> KeyDefinition() {
  std::vector<uint8_t> key(KDX_SEGMENT_SPEC_SIZE + KDX_ACS_SIZE, 0);
  kdx::PutU16(key.data(), KDX_SS_POSITION, kFieldPosition);
  kdx::PutU16(key.data(), KDX_SS_LENGTH, kFieldLength);
  kdx::PutU16(key.data(), KDX_SS_KEY_FLAGS, kKeyFlags);
  return key;
}

void OurIndex(const Paths& p) {
  std::vector<uint8_t> key = KeyDefinition();
  int32_t detail = 0;
  uint16_t r = kdx::Index(p.dat.c_str(), p.idx.c_str(), key.data(), nullptr, 1000, &detail,
                          nullptr, 0);
  if (r != 0) Die("KDXIndex: " + std::to_string(r) + "/" + std::to_string(detail));
}

void OurSave(const Paths& p) {
  int32_t detail = 0;
  uint16_t r = kdx::Save(p.dat.c_str(), p.seq.c_str(), p.idx.c_str(), 0, nullptr, nullptr, 1000,
                         &detail, nullptr, 0);
  if (r != 0) Die("KDXSave: " + std::to_string(r) + "/" + std::to_string(detail));
}

// The floor's index build: the calls the library makes, with the creation
// layout written here directly.
void FloorIndex(const Paths& p) {
  uint8_t dataBlock[128] = {}, indexBlock[128] = {};
  uint8_t key[256] = {}, indexKey[256] = {};
  std::string dat = p.dat, idx = p.idx;
  uint32_t n = 0;
  RmExpect(Rm(RM_OP_OPEN, dataBlock, nullptr, &n, &dat[0], -1), "open");
  std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, 0);
  n = KDX_STAT_BUFFER_SIZE;
  RmExpect(Rm(RM_OP_STAT, dataBlock, stat.data(), &n, key, -1), "stat");

  std::vector<uint8_t> layout(KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE + KDX_ACS_SIZE, 0);
  kdx::PutU16(layout.data(), KDX_FS_RECORD_LENGTH, kIndexRecordLength);
  kdx::PutU16(layout.data(), KDX_FS_PAGE_SIZE, 512);
  kdx::PutU8(layout.data(), KDX_FS_KEY_COUNT, 1);
  uint8_t* seg = layout.data() + KDX_FILE_SPEC_SIZE;
  kdx::PutU16(seg, KDX_SS_POSITION, 5);
  kdx::PutU16(seg, KDX_SS_LENGTH, kFieldLength);
  kdx::PutU16(seg, KDX_SS_KEY_FLAGS, kKeyFlags);
  n = static_cast<uint32_t>(layout.size());
  uint8_t createBlock[128] = {};
  RmExpect(Rm(RM_OP_CREATE, createBlock, layout.data(), &n, &idx[0], 0), "create");
  n = 0;
  RmExpect(Rm(RM_OP_OPEN, indexBlock, nullptr, &n, &idx[0], -1), "open index");

  std::vector<uint8_t> record(kRecordArea);
  uint8_t indexRecord[kIndexRecordLength];
  for (;;) {
    n = kRecordArea;
    uint16_t st = Rm(RM_OP_STEP_NEXT, dataBlock, record.data(), &n, key, 0);
    if (st == RM_STATUS_END_OF_FILE) break;
    if (st != RM_STATUS_RECORD_TOO_LONG) RmExpect(st, "read");
    uint32_t four = 4;
    RmExpect(Rm(RM_OP_GET_POSITION, dataBlock, indexRecord, &four, key, -1), "position");
    std::memcpy(indexRecord + 4, record.data() + kFieldPosition - 1, kFieldLength);
    n = kIndexRecordLength;
    RmExpect(Rm(RM_OP_INSERT, indexBlock, indexRecord, &n, indexKey, 0), "insert");
  }
  RmExpect(Rm(RM_OP_CLOSE, dataBlock, nullptr, nullptr, key, -1), "close");
  RmExpect(Rm(RM_OP_CLOSE, indexBlock, nullptr, nullptr, indexKey, -1), "close index");
}

// The floor's save by the index: each index record read into the buffer
// whose first 4 bytes the direct read then takes as the position.
void FloorSave(const Paths& p) {
  uint8_t dataBlock[128] = {}, indexBlock[128] = {};
  uint8_t key[256] = {}, indexKey[256] = {};
  std::string dat = p.dat, idx = p.idx;
  uint32_t n = 0;
  RmExpect(Rm(RM_OP_OPEN, dataBlock, nullptr, &n, &dat[0], 0), "open");
  n = 0;
  RmExpect(Rm(RM_OP_OPEN, indexBlock, nullptr, &n, &idx[0], 0), "open index");
  std::vector<uint8_t> buf(KDX_TRANSFER_BUFFER_SIZE);
  uint8_t* data = buf.data();
  bench::PlainWriter out(p.seq);
  const uint8_t crlf[2] = {13, 10};
  for (uint16_t op = RM_OP_GET_FIRST;; op = RM_OP_GET_NEXT) {
    n = 255;
    uint16_t st = Rm(op, indexBlock, data, &n, indexKey, 0);
    if (st == RM_STATUS_END_OF_FILE) break;
    RmExpect(st, "index read");
    n = KDX_TRANSFER_BUFFER_SIZE;
    RmExpect(Rm(RM_OP_GET_DIRECT, dataBlock, data, &n, key, -1), "direct read");
    out.PutDecimal(n);
    out.Put(",", 1);
    out.Put(data, n);
    out.Put(crlf, 2);
  }
  const uint8_t end = 26;
  out.Put(&end, 1);
  RmExpect(Rm(RM_OP_CLOSE, dataBlock, nullptr, nullptr, nullptr, 0), "close");
  RmExpect(Rm(RM_OP_CLOSE, indexBlock, nullptr, nullptr, nullptr, 0), "close index");
  out.Close();
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times of one side: its index build and its save, per run.
struct Side {
  void (*index)(const Paths&);
  void (*save)(const Paths&);
  Paths paths;
  std::vector<double> indexSeconds, saveSeconds, totalSeconds;

  void Once() {
    auto t0 = std::chrono::steady_clock::now();
    index(paths);
    auto t1 = std::chrono::steady_clock::now();
    save(paths);
    auto t2 = std::chrono::steady_clock::now();
    indexSeconds.push_back(Seconds(t0, t1));
    saveSeconds.push_back(Seconds(t1, t2));
    totalSeconds.push_back(Seconds(t0, t2));
  }
};

Paths PathsOf(const std::string& dir, const char* side) {
  return {dir + "/small.dat", dir + "/small.field." + side + ".idx",
          dir + "/small.field." + side + ".seq"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: index_bench run|ours|floor DIR [RUNS]");
  std::string mode = argv[1], dir = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (runs < 1) runs = 1;
  Side ours{OurIndex, OurSave, PathsOf(dir, "ours"), {}, {}, {}};
  Side floor{FloorIndex, FloorSave, PathsOf(dir, "floor"), {}, {}, {}};
  if (bench::FileBytes(ours.paths.dat) < 0) Die(ours.paths.dat + " is missing: run save_bench prepare");
  if (mode == "ours" || mode == "floor") {
    (mode == "ours" ? ours : floor).Once();
    return 0;
  }
  if (mode != "run") Die("unknown mode " + mode);

  // One untimed pair of each first: the data file in the page cache, and
  // the outputs compared.
  floor.Once();
  kdx::TrackerResetHighWater();
  ours.Once();
  kdx::TrackerState t = kdx::TrackerSnapshot();
  if (!bench::SameFileBytes(ours.paths.seq, floor.paths.seq)) Die("outputs differ");
  ours = Side{OurIndex, OurSave, ours.paths, {}, {}, {}};
  floor = Side{FloorIndex, FloorSave, floor.paths, {}, {}, {}};

  // In turns (ours, floor, floor, ours, ...), so a slow phase of the
  // machine hits both alike.
  for (int r = 0; r < runs; ++r) {
    Side& first = r % 2 == 0 ? ours : floor;
    Side& second = r % 2 == 0 ? floor : ours;
    first.Once();
    second.Once();
  }
  double oi = Median(ours.indexSeconds), fi = Median(floor.indexSeconds);
  double os = Median(ours.saveSeconds), fs = Median(floor.saveSeconds);
  double ot = Median(ours.totalSeconds), ft = Median(floor.totalSeconds);
  std::printf("index\tsmall\t%u\t%.4f\t%.4f\t%.3f\t%.4f\t%.4f\t%.3f\t%.4f\t%.4f\t%.3f\t%u\t%u\t%lld\n",
              bench::kSmall.count, oi, fi, oi / fi, os, fs, os / fs, ot, ft, ot / ft, t.highWater,
              t.capacity, bench::FileBytes(ours.paths.seq));
  return 0;
}
