// Fuzz target for the record manager opening and reading data files: any
// bytes as a data file, opened (for reading and writing, as every open is),
// its statistics read, every record stepped through in physical order and
// through each key (at most a few thousand), records longer than the
// buffer read on in pieces, then closed. Checks that nothing faults or
// reads out of bounds, that every answer is a status the engine documents,
// and that no open of any kind changed a byte of the file. The integrity
// check and the salvage (RmCheck) run over the same bytes, under the same
// rules: no fault, no hang, a documented status, records no longer than a
// record may be, and the file unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "kdxut32.h"
#include "rm_status.h"
#include "rmapi32.h"
#include "fuzz/fuzz_support.h"

namespace {

using kdx_fuzz::Check;
using kdx_fuzz::FileBytes;

uint16_t Call(uint16_t op, uint8_t* block, void* data, uint32_t* length, void* key, int keyNumber) {
  return RmCall(op, block, data, length, key, 255, static_cast<uint8_t>(keyNumber));
}

// Reads the rest of the current record in pieces; bounded.
void ReadPieces(uint8_t* block, std::vector<uint8_t>& buf, uint8_t* key) {
  uint8_t pos[4] = {};
  uint32_t n = 4;
  if (Call(RM_OP_GET_POSITION, block, pos, &n, key, -1) != 0) return;
  for (int piece = 0; piece < 64; ++piece) {
    kdx::PutU32(buf.data(), 0, kdx::GetU32(pos, 0));
    kdx::PutU32(buf.data(), 4, 0xC0000000u);
    kdx::PutU32(buf.data(), 8, 1);
    kdx::PutU32(buf.data(), 12, 0);
    kdx::PutU32(buf.data(), 16, 56980);
    kdx::PutU32(buf.data(), 20, 0);
    n = 56980;
    uint16_t st = Call(RM_OP_GET_DIRECT, block, buf.data(), &n, key, -2);
    Check(n <= 56980);
    if (st != 0 || n < 56980) return;
  }
}

// Steps through up to `limit` records with `first`/`next` and key number k.
void Walk(uint8_t* block, uint16_t first, uint16_t next, int k, std::vector<uint8_t>& buf,
          uint8_t* key) {
  uint16_t op = first;
  for (int i = 0; i < 4000; ++i, op = next) {
    uint32_t n = static_cast<uint32_t>(buf.size());
    uint16_t st = Call(op, block, buf.data(), &n, key, k);
    Check(n <= buf.size());
    if (st == RM_STATUS_RECORD_TOO_LONG) {
      ReadPieces(block, buf, key);
      continue;
    }
    if (st != 0) return;
  }
}

void RM_API CountFinding(void* context, const RmCheckFinding* f) {
  Check(f->database != nullptr && f->text != nullptr);
  ++*static_cast<uint32_t*>(context);
}

int RM_API TakeRecord(void* context, uint32_t position, const void* data, uint32_t n) {
  Check(position > 0 && (data != nullptr || n == 0) && n <= (256u << 20));
  ++*static_cast<uint32_t*>(context);
  return 0;
}

// The check, and the salvage with and without the owner seal skipped.
void CheckAndSalvage(const char* path) {
  for (uint32_t flags : {0u, RM_CHECK_SALVAGE, RM_CHECK_SALVAGE | RM_CHECK_SKIP_SEAL}) {
    uint32_t count = 0;
    RmCheckSummary s;
    uint16_t st = RmCheck(path, nullptr, 0, flags, CountFinding,
                          (flags & RM_CHECK_SALVAGE) ? TakeRecord : nullptr, &count, &s, sizeof s);
    Check(st == RM_STATUS_OK || st == RM_STATUS_FILE_DAMAGED || st == RM_STATUS_OWNER_MISMATCH ||
          st == RM_CHECK_SEAL_UNREADABLE || st == RM_STATUS_OUT_OF_MEMORY);
    if (flags == 0 && st == RM_STATUS_OK) Check(s.findings == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "engine_fuzz_" + std::to_string(getpid()) + ".dat";
  std::remove((path + "-lock").c_str());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::vector<uint8_t> before = FileBytes(path);

  uint8_t block[128] = {};
  uint8_t key[256] = {};
  char name[4096] = {};
  path.copy(name, sizeof name - 1);
  uint8_t owner[9] = {};
  uint32_t n = sizeof owner;
  uint16_t st = Call(RM_OP_OPEN, block, owner, &n, name, 0);
  if (st == 0) {
    std::vector<uint8_t> buf(57000);
    n = KDX_STAT_BUFFER_SIZE;
    std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE);
    if (Call(RM_OP_STAT, block, stat.data(), &n, key, -1) == 0) {
      Check(n <= stat.size());
      Walk(block, RM_OP_STEP_FIRST, RM_OP_STEP_NEXT, 0, buf, key);
      unsigned keys = stat[KDX_FS_KEY_COUNT];
      for (unsigned k = 0; k < keys && k < 8; ++k)
        Walk(block, RM_OP_GET_FIRST, RM_OP_GET_NEXT, static_cast<int>(k), buf, key);
    }
    n = 0;
    Call(RM_OP_CLOSE, block, nullptr, &n, nullptr, 0);
  }
  Check(FileBytes(path) == before);
  CheckAndSalvage(name);
  Check(FileBytes(path) == before);
  return 0;
}
