// Speed of the record manager engine against LMDB doing the same work
// without it: 1,000,000 records of 100 bytes with a unique 10-byte key,
// inserted in a shuffled order (fixed seed), then read in key order and in
// physical order; and, for the engine alone, opening the filled file. The
// engine is driven through its call entry, as the library drives it; each
// insert run ends with the close (commit and sync), as the LMDB run ends
// with its last commit and sync.
#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "kdxut32.h"
#include "rm_status.h"
#include "rmapi32.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kRecordLength = 100;
constexpr int kKeyLength = 10;
constexpr uint32_t kBatch = 300000;  // the engine's batch

std::string Dir() {
  static std::string dir = [] {
    std::filesystem::path p = std::filesystem::current_path() / "bench-tmp";
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

// Record i: its 10-byte key first ("k" and nine digits), then filler.
const std::vector<uint32_t>& Order() {
  static std::vector<uint32_t> order = [] {
    std::vector<uint32_t> o(kRecords);
    for (int i = 0; i < kRecords; ++i) o[i] = static_cast<uint32_t>(i);
    std::shuffle(o.begin(), o.end(), std::mt19937(20261222));
    return o;
  }();
  return order;
}

void MakeRecord(uint32_t i, uint8_t* rec) {
  char key[16];
  std::snprintf(key, sizeof key, "k%09u", i);
  std::memcpy(rec, key, kKeyLength);
  for (int j = kKeyLength; j < kRecordLength; ++j) rec[j] = static_cast<uint8_t>(i * 31 + j);
}

// ---- The engine -------------------------------------------------------------

std::string EnginePath() { return Dir() + "/engine.dat"; }

uint16_t Call(uint16_t op, uint8_t* block, void* data, uint32_t* n, void* key, uint8_t k) {
  return RmCall(op, block, data, n, key, 255, k);
}

void EngineCreate() {
  std::vector<uint8_t> layout(32, 0);
  kdx::PutU16(layout.data(), KDX_FS_RECORD_LENGTH, kRecordLength);
  kdx::PutU16(layout.data(), KDX_FS_PAGE_SIZE, 4096);
  kdx::PutU8(layout.data(), KDX_FS_KEY_COUNT, 1);
  kdx::PutU16(layout.data(), 16 + KDX_SS_POSITION, 1);
  kdx::PutU16(layout.data(), 16 + KDX_SS_LENGTH, kKeyLength);
  uint8_t block[128] = {};
  uint32_t n = static_cast<uint32_t>(layout.size());
  std::string path = EnginePath();
  if (Call(RM_OP_CREATE, block, layout.data(), &n, &path[0], 0) != 0) std::abort();
}

void EngineOpen(uint8_t* block) {
  std::memset(block, 0, 128);
  uint32_t n = 0;
  std::string path = EnginePath();
  if (Call(RM_OP_OPEN, block, nullptr, &n, &path[0], 0) != 0) std::abort();
}

void EngineClose(uint8_t* block) {
  if (Call(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 0) != 0) std::abort();
}

void EngineFill() {
  EngineCreate();
  uint8_t block[128], rec[kRecordLength], key[256];
  EngineOpen(block);
  for (uint32_t i : Order()) {
    MakeRecord(i, rec);
    uint32_t n = kRecordLength;
    if (Call(RM_OP_INSERT, block, rec, &n, key, 0) != 0) std::abort();
  }
  EngineClose(block);
}

void BM_EngineInsert(benchmark::State& state) {
  for (auto _ : state) EngineFill();
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void EngineRead(benchmark::State& state, uint16_t first, uint16_t next, uint8_t keyNumber) {
  EngineFill();
  uint8_t block[128], buf[57000], key[256];
  for (auto _ : state) {
    state.PauseTiming();
    EngineOpen(block);
    state.ResumeTiming();
    uint32_t n = sizeof buf;
    int count = 0;
    uint16_t st = Call(first, block, buf, &n, key, keyNumber);
    while (st == 0) {
      ++count;
      benchmark::DoNotOptimize(buf[0]);
      n = sizeof buf;
      st = Call(next, block, buf, &n, key, keyNumber);
    }
    if (st != RM_STATUS_END_OF_FILE || count != kRecords) std::abort();
    state.PauseTiming();
    EngineClose(block);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_EngineReadKeyOrder(benchmark::State& state) {
  EngineRead(state, RM_OP_GET_FIRST, RM_OP_GET_NEXT, 0);
}

void BM_EngineReadPhysical(benchmark::State& state) {
  EngineRead(state, RM_OP_STEP_FIRST, RM_OP_STEP_NEXT, 255);
}

// Opening a filled file: LMDB maps it; nothing is read ahead.
void BM_EngineOpen(benchmark::State& state) {
  EngineFill();
  uint8_t block[128];
  for (auto _ : state) {
    EngineOpen(block);
    state.PauseTiming();
    EngineClose(block);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// ---- LMDB without the engine ------------------------------------------------
// The same puts into the same named databases as the engine makes them: the
// record under its big-endian position (appended), the key value followed
// by the position in the key's database; batches of the engine's size, each
// commit syncing its data pages first; one environment in one file, no lock
// file. Reads: the key's database in order with the record fetched by its
// position, and the records database in order; each record copied out.

#define CHECK_MDB(x) \
  do {               \
    if ((x) != 0) std::abort(); \
  } while (0)

std::string LmdbPath() { return Dir() + "/raw.lmdb"; }

void PutBigEndian(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

MDB_env* LmdbOpen(unsigned flags) {
  MDB_env* env;
  CHECK_MDB(mdb_env_create(&env));
  CHECK_MDB(mdb_env_set_maxdbs(env, 4));
  CHECK_MDB(mdb_env_set_mapsize(env, size_t(1) << 30));
  CHECK_MDB(mdb_env_open(env, LmdbPath().c_str(), MDB_NOSUBDIR | MDB_NOLOCK | flags, 0644));
  return env;
}

void LmdbFill() {
  std::filesystem::remove(LmdbPath());
  MDB_env* env = LmdbOpen(MDB_WRITEMAP | MDB_NOMETASYNC);
  MDB_txn* txn;
  MDB_dbi records, key;
  CHECK_MDB(mdb_txn_begin(env, nullptr, 0, &txn));
  CHECK_MDB(mdb_dbi_open(txn, "records", MDB_CREATE, &records));
  CHECK_MDB(mdb_dbi_open(txn, "key.0", MDB_CREATE, &key));
  uint8_t rec[kRecordLength], pk[4], kk[kKeyLength + 4];
  uint32_t position = 0, batch = 0;
  for (uint32_t i : Order()) {
    MakeRecord(i, rec);
    PutBigEndian(pk, ++position);
    MDB_val k{4, pk}, v{kRecordLength, rec};
    CHECK_MDB(mdb_put(txn, records, &k, &v, MDB_APPEND));
    std::memcpy(kk, rec, kKeyLength);
    std::memcpy(kk + kKeyLength, pk, 4);
    MDB_val ek{sizeof kk, kk}, ev{0, nullptr};
    CHECK_MDB(mdb_put(txn, key, &ek, &ev, 0));
    if (++batch == kBatch) {
      CHECK_MDB(mdb_txn_commit(txn));
      CHECK_MDB(mdb_txn_begin(env, nullptr, 0, &txn));
      batch = 0;
    }
  }
  CHECK_MDB(mdb_txn_commit(txn));
  CHECK_MDB(mdb_env_sync(env, 1));
  mdb_env_close(env);
}

void BM_LmdbInsert(benchmark::State& state) {
  for (auto _ : state) LmdbFill();
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void LmdbRead(benchmark::State& state, bool byKey) {
  LmdbFill();
  MDB_env* env = LmdbOpen(MDB_RDONLY);
  uint8_t buf[57000];
  for (auto _ : state) {
    MDB_txn* txn;
    MDB_dbi records, key;
    MDB_cursor* cur;
    CHECK_MDB(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn));
    CHECK_MDB(mdb_dbi_open(txn, "records", 0, &records));
    CHECK_MDB(mdb_dbi_open(txn, "key.0", 0, &key));
    CHECK_MDB(mdb_cursor_open(txn, byKey ? key : records, &cur));
    MDB_val k, v;
    int count = 0;
    int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
    while (rc == 0) {
      if (byKey) {
        MDB_val pk{4, static_cast<uint8_t*>(k.mv_data) + kKeyLength};
        CHECK_MDB(mdb_get(txn, records, &pk, &v));
      }
      std::memcpy(buf, v.mv_data, v.mv_size);  // the engine copies out too
      benchmark::DoNotOptimize(buf[0]);
      ++count;
      rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
    }
    if (rc != MDB_NOTFOUND || count != kRecords) std::abort();
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
  }
  mdb_env_close(env);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_LmdbReadKeyOrder(benchmark::State& state) { LmdbRead(state, true); }
void BM_LmdbReadPhysical(benchmark::State& state) { LmdbRead(state, false); }

}  // namespace

BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LmdbInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineReadKeyOrder)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LmdbReadKeyOrder)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EngineOpen)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineReadPhysical)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LmdbReadPhysical)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
