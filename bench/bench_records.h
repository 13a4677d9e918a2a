// The records of the save and load benchmarks and what every case shares:
// two record sets (1,000,000 records of 100 bytes; 1,000 records of 200,000
// bytes), generated from a fixed seed in a fixed shuffled order; the data
// files of our engine that hold them; the input files of the other stores'
// load tools; and a median-of-runs timer.
//
// Every record starts with its unique 10-byte key ("k" and nine digits);
// the rest is printable filler without separators, so the same bytes load
// into the text formats of every other store unchanged.
#ifndef KDX_BENCH_BENCH_RECORDS_H_
#define KDX_BENCH_BENCH_RECORDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

constexpr uint32_t kKeyLength = 10;

struct RecordSet {
  const char* name;  // "small" or "long"
  uint32_t count;
  uint32_t length;
};

constexpr RecordSet kSmall = {"small", 1000000, 100};
constexpr RecordSet kLong = {"long", 1000, 200000};

// The set named `name`, or null.
const RecordSet* FindSet(const std::string& name);

// Record number i (0-based) of the set, written into out (set.length bytes).
void MakeRecord(const RecordSet& set, uint32_t i, uint8_t* out);

// The order in which records are inserted (and so their physical order):
// a fixed shuffle of 0..count-1.
std::vector<uint32_t> InsertOrder(const RecordSet& set);

// Ends the program with a message naming the benchmark.
[[noreturn]] void Die(const std::string& what);

// Calls the engine; RmExpect ends the program on a status other than 0.
uint16_t Rm(uint16_t op, void* block, void* data, uint32_t* length, void* key, int keyNumber);
void RmExpect(uint16_t status, const char* what);

// Creates an empty data file for the set: fixed-length 100-byte records,
// or variable-length records for the long set; one unique key over the
// first 10 bytes.
void CreateDataFile(const RecordSet& set, const std::string& path);
// Creates the file and inserts every record in insert order.
void FillDataFile(const RecordSet& set, const std::string& path);

// Input files for the other stores' load tools, records in insert order:
// the "bytevalue" dump format that mdb_load and db5.3_load read (key, then
// the whole record), comma-separated text for SQLite's .import, and
// tab-separated text for kctreemgr import.
// withMapSize adds the map size header that mdb_load needs for a large store.
void WriteBytevalueDump(const RecordSet& set, const std::string& path, bool withMapSize);
void WriteCsv(const RecordSet& set, const std::string& path);
void WriteTsv(const RecordSet& set, const std::string& path);

// Medians of `runs` timings of a and of b, in seconds, taken in turns (a b
// b a a b ...) so that a slow phase of the machine hits both alike;
// `before` runs untimed ahead of each timing.
struct Medians {
  double a, b;
};
Medians MedianSeconds(int runs, const std::function<void()>& a, const std::function<void()>& b,
                      const std::function<void()>& before = nullptr);

// Whether two files hold the same bytes.
bool SameFileBytes(const std::string& a, const std::string& b);

// Size of a file in bytes, -1 when it cannot be read.
long long FileBytes(const std::string& path);

}  // namespace bench

#endif  // KDX_BENCH_BENCH_RECORDS_H_
