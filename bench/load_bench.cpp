// Load benchmark: KDXLoad (the library's internal entry, linked from the
// static core) against the floor, a loop of our own that makes the same
// engine inserts from an in-memory copy of the records (long records: the
// first 57000 bytes inserted, the rest appended in pieces behind the append
// descriptor), in the same run, each into a fresh empty data file with one
// unique key. Also writes the input files of every load tool.
//
//   load_bench prepare DIR      writes DIR/<set>.load.seq and the other
//                               stores' inputs (<set>.mdb.txt, <set>.db.txt,
//                               <set>.csv, <set>.tsv)
//   load_bench create SET PATH  creates the empty data file of a set
//   load_bench run DIR [RUNS]   times every case (median of RUNS, default 5)
//
// One tab-separated line per case on standard output:
//   load <set> <records> <ours s> <floor s> <ratio> <high water> <capacity>
// Every timing ends with the data file's close, which syncs it.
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
constexpr uint32_t kPieceMax = kBufferSize - RM_APPEND_DESCRIPTOR_SIZE;

using bench::Die;

// The sequential file of a set in insert order, in the form a save writes:
// the long prefix form for records beyond the transfer buffer.
void WriteSeqFile(const RecordSet& set, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Die("cannot create " + path);
  std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
  std::vector<uint8_t> rec(set.length);
  for (uint32_t i : bench::InsertOrder(set)) {
    bench::MakeRecord(set, i, rec.data());
    std::fprintf(f, set.length > kBufferSize ? "%010u," : "%u,", static_cast<unsigned>(set.length));
    std::fwrite(rec.data(), 1, rec.size(), f);
    std::fwrite("\r\n", 1, 2, f);
  }
  std::fputc(26, f);
  if (std::fclose(f) != 0) Die("cannot write " + path);
}

// Every record of the set in insert order, one after the other.
std::vector<uint8_t> RecordsInMemory(const RecordSet& set) {
  std::vector<uint8_t> all(static_cast<size_t>(set.count) * set.length);
  std::vector<uint32_t> order = bench::InsertOrder(set);
  for (uint32_t k = 0; k < set.count; ++k)
    bench::MakeRecord(set, order[k], all.data() + static_cast<size_t>(k) * set.length);
  return all;
}

void FloorLoad(const RecordSet& set, const std::vector<uint8_t>& all, const std::string& dat) {
  uint8_t block[128] = {};
  uint8_t key[256] = {};
  std::vector<uint8_t> piece(kBufferSize);
  std::string path = dat;
  uint32_t n = 0;
  bench::RmExpect(bench::Rm(RM_OP_OPEN, block, nullptr, &n, &path[0], 0), "open");
  for (uint32_t k = 0; k < set.count; ++k) {
    const uint8_t* rec = all.data() + static_cast<size_t>(k) * set.length;
    uint32_t first = set.length < kBufferSize ? set.length : kBufferSize;
    n = first;
    bench::RmExpect(bench::Rm(RM_OP_INSERT, block, const_cast<uint8_t*>(rec), &n, key, 0),
                    "insert");
    for (uint32_t done = first; done < set.length;) {
      uint32_t size = set.length - done < kPieceMax ? set.length - done : kPieceMax;
      kdx::PutAppendDescriptor(piece.data(), size);
      std::memcpy(piece.data() + RM_APPEND_DESCRIPTOR_SIZE, rec + done, size);
      n = size + RM_APPEND_DESCRIPTOR_SIZE;
      bench::RmExpect(bench::Rm(RM_OP_APPEND, block, piece.data(), &n, key, 0), "append");
      done += size;
    }
  }
  bench::RmExpect(bench::Rm(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 0), "close");
}

void OurLoad(const std::string& seq, const std::string& dat) {
  int32_t detail = 0;
  uint16_t r = kdx::Load(seq.c_str(), dat.c_str(), nullptr, 1000, &detail, nullptr, 0);
  if (r != 0) Die("KDXLoad: " + std::to_string(r) + "/" + std::to_string(detail));
}

// The number of records in a data file, from its statistics.
uint32_t RecordCount(const std::string& dat) {
  uint8_t block[128] = {};
  std::vector<uint8_t> stat(33455);
  std::string path = dat;
  uint32_t n = 0;
  bench::RmExpect(bench::Rm(RM_OP_OPEN, block, nullptr, &n, &path[0], 0), "open");
  n = static_cast<uint32_t>(stat.size());
  bench::RmExpect(bench::Rm(RM_OP_STAT, block, stat.data(), &n, nullptr, -1), "stat");
  bench::RmExpect(bench::Rm(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 0), "close");
  return kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT);
}

void RunCase(const RecordSet& set, const std::string& dir, int runs) {
  std::string seq = dir + "/" + set.name + ".load.seq";
  std::string dat = dir + "/" + set.name + ".load.dat";
  std::vector<uint8_t> all = RecordsInMemory(set);
  auto fresh = [&] { bench::CreateDataFile(set, dat); };

  fresh();
  kdx::TrackerResetHighWater();
  OurLoad(seq, dat);
  kdx::TrackerState t = kdx::TrackerSnapshot();
  if (RecordCount(dat) != set.count) Die(std::string("wrong record count after loading ") + set.name);

  bench::Medians m = bench::MedianSeconds(runs, [&] { OurLoad(seq, dat); },
                                          [&] { FloorLoad(set, all, dat); }, fresh);
  double oursSeconds = m.a, floorSeconds = m.b;
  if (RecordCount(dat) != set.count) Die(std::string("wrong record count after the timed loads of ") + set.name);
  std::printf("load\t%s\t%u\t%.4f\t%.4f\t%.3f\t%u\t%u\n", set.name, set.count, oursSeconds,
              floorSeconds, oursSeconds / floorSeconds, t.highWater, t.capacity);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: load_bench prepare|create|run ...");
  std::string mode = argv[1];
  const RecordSet* sets[] = {&bench::kSmall, &bench::kLong};
  if (mode == "create") {
    const RecordSet* set = argc > 3 ? bench::FindSet(argv[2]) : nullptr;
    if (set == nullptr) Die("usage: load_bench create small|long PATH");
    bench::CreateDataFile(*set, argv[3]);
    return 0;
  }
  std::string dir = argv[2];
  if (mode == "prepare") {
    for (const RecordSet* set : sets) {
      std::string base = dir + "/" + set->name;
      WriteSeqFile(*set, base + ".load.seq");
      bench::WriteBytevalueDump(*set, base + ".mdb.txt", true);
      bench::WriteBytevalueDump(*set, base + ".db.txt", false);
      bench::WriteCsv(*set, base + ".csv");
      bench::WriteTsv(*set, base + ".tsv");
    }
    return 0;
  }
  if (mode != "run") Die("unknown mode " + mode);
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (runs < 1) runs = 1;
  for (const RecordSet* set : sets) RunCase(*set, dir, runs);
  return 0;
}
