// Record generation, engine data files, peer input files and the timer of
// the save and load benchmarks.
#include "bench/bench_records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "frame/bytes.h"
#include "kdxut32.h"
#include "rm_status.h"
#include "rmapi32.h"

namespace bench {

namespace {

// Builds the same pseudo-random records for every store and times the work done on them.
// MakeRecord derives a record from its number alone, and InsertOrder gives one fixed sequence of
// numbers, so the engine data file, the hex dump and the separated text hold the same records in
// the same order. The seed below feeds both, so changing it changes every output. Output goes
// through Out or Rm, and a failed write or engine call ends the program through Die.
constexpr uint32_t kSeed = 20261222;
// Printable filler: no comma, quote, tab, backslash, space or line end.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A whole file written through one stdio stream with a large buffer.
class Out {
 public:
  explicit Out(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (f_ == nullptr) Die("cannot create " + path);
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
  }
  // Closing flushes what is still buffered, so a full disk may show up only here.
  ~Out() {
    if (std::fclose(f_) != 0) Die("cannot write " + path_);
  }
  void Put(const void* p, size_t n) {
    if (std::fwrite(p, 1, n, f_) != n) Die("cannot write " + path_);
  }
  void Put(const char* s) { Put(s, std::strlen(s)); }
  // Two lowercase digits per byte, high half first: 'k' (0x6b) becomes "6b". The member buffer is
  // reused between calls.
  void Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    buf_.resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
      buf_[2 * i] = kDigits[p[i] >> 4];
      buf_[2 * i + 1] = kDigits[p[i] & 15];
    }
    Put(buf_.data(), buf_.size());
  }

 private:
  FILE* f_;
  std::string path_;
  std::vector<char> buf_;
};

}  // namespace

void Die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

const RecordSet* FindSet(const std::string& name) {
  if (name == kSmall.name) return &kSmall;
  if (name == kLong.name) return &kLong;
  return nullptr;
}

void MakeRecord(const RecordSet& set, uint32_t i, uint8_t* out) {
  out[0] = 'k';
  uint32_t v = i;
  // Fills the digits from the right, with leading zeros: i = 1234 gives "k000001234". Nine digits
  // keep keys unique only for i below 1,000,000,000.
  for (int d = 9; d >= 1; --d) {
    out[d] = static_cast<uint8_t>('0' + v % 10);
    v /= 10;
  }
  // A small xorshift generator per record: the filler depends on i only.
  uint64_t x = (static_cast<uint64_t>(i) + 1) * 0x9E3779B97F4A7C15ull ^ kSeed;
  for (uint32_t j = kKeyLength; j < set.length; ++j) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The low six bits give 0..63, exactly the 64 characters, so the string's terminator is never
    // picked.
    out[j] = static_cast<uint8_t>(kAlphabet[x & 63]);
  }
}

std::vector<uint32_t> InsertOrder(const RecordSet& set) {
  std::vector<uint32_t> order(set.count);
  for (uint32_t i = 0; i < set.count; ++i) order[i] = i;
  std::mt19937 rng(kSeed);
  // Fisher-Yates with our own index draw, so the order is the same with
  // every standard library.
  for (uint32_t i = set.count; i > 1; --i) {
    // j lies in 0..i-1, so an entry may stay in place; positions from i on are already final.
    uint32_t j = static_cast<uint32_t>(rng() % i);
    std::swap(order[i - 1], order[j]);
  }
  return order;
}

// The narrowing turns negative key numbers into high bytes: -1 is passed as 255, -2 as 254.
uint16_t Rm(uint16_t op, void* block, void* data, uint32_t* length, void* key, int keyNumber) {
  return RmCall(op, block, data, length, key, 255, static_cast<uint8_t>(keyNumber));
}

void RmExpect(uint16_t status, const char* what) {
  if (status != 0) Die(std::string(what) + ": engine status " + std::to_string(status));
}

void CreateDataFile(const RecordSet& set, const std::string& path) {
  // The limit is 4080 bytes: records of 100 are fixed-length, those of 200,000 variable.
  bool variable = set.length > 4096 - 16;
  uint8_t layout[32] = {};
  // A length of 200,000 would not fit in 16 bits; a variable file declares just the 10 bytes that
  // hold the key.
  kdx::PutU16(layout, KDX_FS_RECORD_LENGTH, static_cast<uint16_t>(variable ? kKeyLength : set.length));
  kdx::PutU16(layout, KDX_FS_PAGE_SIZE, 4096);
  kdx::PutU8(layout, KDX_FS_KEY_COUNT, 1);
  kdx::PutU16(layout, KDX_FS_FILE_FLAGS, variable ? 0x0001 : 0);
  // The key segment follows the 16-byte file part of the layout, and its position counts from 1.
  kdx::PutU16(layout, 16 + KDX_SS_POSITION, 1);
  kdx::PutU16(layout, 16 + KDX_SS_LENGTH, kKeyLength);
  std::remove(path.c_str());
  uint8_t block[128] = {};
  uint32_t n = sizeof layout;
  std::string p = path;
  RmExpect(Rm(RM_OP_CREATE, block, layout, &n, &p[0], 0), "create");
}

void FillDataFile(const RecordSet& set, const std::string& path) {
  CreateDataFile(set, path);
  uint8_t block[128] = {};
  uint8_t key[256] = {};
  uint32_t n = 0;
  std::string p = path;
  RmExpect(Rm(RM_OP_OPEN, block, nullptr, &n, &p[0], 0), "open");
  std::vector<uint8_t> rec(set.length);
  for (uint32_t i : InsertOrder(set)) {
    MakeRecord(set, i, rec.data());
    // Set again for each insert, because the engine receives a pointer to it and could change it.
    n = set.length;
    RmExpect(Rm(RM_OP_INSERT, block, rec.data(), &n, key, 0), "insert");
  }
  // The close commits and syncs, so its status counts as much as that of the inserts.
  RmExpect(Rm(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 0), "close");
}

void WriteBytevalueDump(const RecordSet& set, const std::string& path, bool withMapSize) {
  Out out(path);
  out.Put("VERSION=3\nformat=bytevalue\ntype=btree\n");
  if (withMapSize) out.Put("mapsize=8589934592\n");
  out.Put("HEADER=END\n");
  std::vector<uint8_t> rec(set.length);
  for (uint32_t i : InsertOrder(set)) {
    MakeRecord(set, i, rec.data());
    // Key and record each take a line of their own that starts with a space; a 100-byte record
    // adds 224 bytes in all.
    out.Put(" ");
    out.Hex(rec.data(), kKeyLength);
    out.Put("\n ");
    out.Hex(rec.data(), set.length);
    out.Put("\n");
  }
  out.Put("DATA=END\n");
}

namespace {
// Needs no quoting or escaping, since neither keys nor filler contain a separator or line end.
void WriteSeparated(const RecordSet& set, const std::string& path, char separator) {
  Out out(path);
  std::vector<uint8_t> rec(set.length);
  for (uint32_t i : InsertOrder(set)) {
    MakeRecord(set, i, rec.data());
    out.Put(rec.data(), kKeyLength);
    out.Put(&separator, 1);
    out.Put(rec.data(), set.length);
    out.Put("\n");
  }
}
}  // namespace

void WriteCsv(const RecordSet& set, const std::string& path) { WriteSeparated(set, path, ','); }
void WriteTsv(const RecordSet& set, const std::string& path) { WriteSeparated(set, path, '\t'); }

// Needs runs of at least 1, as the medians index into the sorted times.
Medians MedianSeconds(int runs, const std::function<void()>& a, const std::function<void()>& b,
                      const std::function<void()>& before) {
  auto once = [&](const std::function<void()>& fn) {
    if (before) before();
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ta, tb;
  for (int r = 0; r < runs; ++r) {
    if (r % 2 == 0) {
      ta.push_back(once(a));
      tb.push_back(once(b));
    } else {
      tb.push_back(once(b));
      ta.push_back(once(a));
    }
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  // With an even count this takes the upper of the two middle times: for 4 runs, the third
  // smallest.
  return Medians{ta[ta.size() / 2], tb[tb.size() / 2]};
}

// A file that cannot be opened makes the result false; two empty files are equal.
bool SameFileBytes(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> x(1 << 20), y(1 << 20);
  while (same) {
    size_t na = std::fread(x.data(), 1, x.size(), fa);
    size_t nb = std::fread(y.data(), 1, y.size(), fb);
    // Comparing the counts first keeps memcmp within the bytes both reads delivered.
    if (na != nb || std::memcmp(x.data(), y.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

long long FileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  long long n = std::ftell(f);
  std::fclose(f);
  return n;
}

}  // namespace bench
