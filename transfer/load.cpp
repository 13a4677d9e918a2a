// KDXLoad: inserts every record of a sequential file into an existing data
// file, in the order of the file. A record longer than the transfer buffer
// is inserted with its first 57000 bytes and extended piece by piece;
// records rejected as duplicates are skipped and reported at the end.
#include <cstring>

#include "frame/check.h"
#include "frame/operations.h"
#include "frame/progress.h"
#include "recmgr/owner_name.h"
#include "recmgr/recmgr.h"
#include "stat/statbuf.h"
#include "transfer/piece.h"
#include "transfer/seqfile.h"
#include "transfer/transfer_buffer.h"

namespace kdx {

namespace {

constexpr uint16_t kBufferSize = KDX_TRANSFER_BUFFER_SIZE;
constexpr uint16_t kPieceMax = kBufferSize - RM_APPEND_DESCRIPTOR_SIZE;

// The working state of one call.
struct LoadState {
  uint16_t result = KDX_OK;
  int32_t detail = 0;
  uint32_t total = 0;      // records inserted
  uint32_t sinceCall = 0;  // records inserted since the last callback call
  bool duplicate = false;  // a record was rejected as a duplicate

  TransferBuffer buffer;
  uint8_t* data = nullptr;  // its locked address

  uint8_t block[RM_POSITION_BLOCK_SIZE] = {};
  bool dataOpen = false;
  int8_t insertKey = 0;

  char dataName[RM_KEY_BUFFER_SIZE] = {};
  uint8_t statKey[RM_KEY_BUFFER_SIZE] = {};  // statistics, then the appends
  uint8_t insertKeyBuf[RM_KEY_BUFFER_SIZE] = {};

  SeqFileReader seq;

  void Set(uint16_t r, int32_t d) {
    result = r;
    detail = d;
  }
  bool ok() const { return result == KDX_OK; }
};

void SetUp(LoadState& s, const char* seqFileName, const char* dataFileName, const char* ownerName) {
  TransferBuffer::Take take = s.buffer.Acquire();
  if (take != TransferBuffer::Take::kTaken)
    return s.Set(KDX_FAILED, TransferBuffer::FailureDetail(take));
  s.data = s.buffer.data();

  std::strcpy(s.dataName, dataFileName);
  uint16_t st = OpenDataFile(s.block, s.dataName, ownerName, -1);
  if (st != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(st));
  s.dataOpen = true;

  uint16_t length = kBufferSize;
  st = RecordManagerCall(RM_OP_STAT, s.block, s.data, &length, s.statKey, -1);
  if (st != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(st));
  s.insertKey = static_cast<int8_t>(InsertKeyNumber(s.data));

  if (!s.seq.Open(seqFileName)) return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
}

// Appends the `remaining` bytes of a long record, whose first part was just
// inserted, in pieces behind an append descriptor; then its CR LF.
void AppendRest(LoadState& s, uint32_t remaining) {
  while (remaining > 0) {
    uint16_t piece = remaining < kPieceMax ? static_cast<uint16_t>(remaining) : kPieceMax;
    size_t got = s.seq.ReadBytes(s.data + RM_APPEND_DESCRIPTOR_SIZE, piece);
    if (got == 0) return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
    PutAppendDescriptor(s.data, static_cast<uint32_t>(got));
    uint16_t length = static_cast<uint16_t>(got + RM_APPEND_DESCRIPTOR_SIZE);
    uint16_t st = RecordManagerCall(RM_OP_APPEND, s.block, s.data, &length, s.statKey, s.insertKey);
    if (st != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(st));
    remaining -= static_cast<uint32_t>(got);
  }
  if (!s.seq.ReadLineEnd()) s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
}

// Reads and drops the rest of a long record that was rejected, and its CR LF.
void SkipRest(LoadState& s, uint32_t remaining) {
  while (remaining > 0) {
    size_t want = remaining < kBufferSize ? remaining : kBufferSize;
    if (s.seq.ReadBytes(s.data, want) != want) return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
    remaining -= static_cast<uint32_t>(want);
  }
  if (!s.seq.ReadLineEnd()) s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
}

void RunLoop(LoadState& s, uint16_t interval, ProgressCallback callback, uint32_t userValue) {
  while (s.ok()) {
    int32_t length = 0;
    SeqPrefix prefix = s.seq.ReadPrefix(&length);
    if (prefix == SeqPrefix::kEnd) break;
    if (prefix == SeqPrefix::kBad) return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);

    uint32_t whole = static_cast<uint32_t>(length);
    bool isLong = whole > kBufferSize;
    // A long record goes in before all of it is read; one that the file
    // cannot complete (with its CR LF) must not go in at all.
    if (isLong && !s.seq.MayHold(static_cast<uint64_t>(whole) + 2))
      return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
    uint16_t first = isLong ? kBufferSize : static_cast<uint16_t>(whole);
    if (s.seq.ReadBytes(s.data, first) != first) return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
    if (!isLong && !s.seq.ReadLineEnd()) return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);

    uint16_t n = first;
    uint16_t st = RecordManagerCall(RM_OP_INSERT, s.block, s.data, &n, s.insertKeyBuf, s.insertKey);
    if (st != RM_STATUS_OK && st != RM_STATUS_DUPLICATE_KEY)
      return s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(st));
    if (st == RM_STATUS_DUPLICATE_KEY) s.duplicate = true;
    if (isLong) {
      if (st == RM_STATUS_OK) {
        AppendRest(s, whole - kBufferSize);
      } else {
        SkipRest(s, whole - kBufferSize);
      }
      if (!s.ok()) return;
    }
    if (st != RM_STATUS_OK) continue;

    ++s.total;
    ++s.sinceCall;
    if (callback != nullptr && s.sinceCall == interval) {
      TransferBuffer::Report r = s.buffer.Call(callback, s.total, userValue);
      if (r.unlockFailed) return s.Set(KDX_FAILED, KDX_D_UNLOCK);
      if (r.cancelled) s.Set(KDX_CANCELLED, KDX_D_CANCELLED);
      s.sinceCall = 0;
      if (r.relockFailed) return s.Set(KDX_CANCEL_AFTER_FAILURE, KDX_D_LOCK);
      s.data = s.buffer.data();
    }
  }
}

// Closes and frees what the call acquired, in the documented order; false
// when the sequential file could not be closed. The data file's close
// writes the inserts still pending in the record manager, so when it fails
// and nothing failed before, that is the result: the load did not end with
// its records in the file.
bool Release(LoadState& s) {
  if (s.dataOpen) {
    uint16_t st = RecordManagerCall(RM_OP_CLOSE, s.block, nullptr, nullptr, nullptr, 0);
    if (st != RM_STATUS_OK && s.ok()) s.Set(KDX_RECMGR_FAILED, st);
  }
  s.dataOpen = false;
  bool closed = !s.seq.is_open() || s.seq.Close();
  s.buffer.Release();
  s.data = nullptr;
  return closed;
}

}  // namespace

uint16_t Load(const char* seqFileName, const char* dataFileName, const char* ownerName,
              uint32_t intervalSlot, int32_t* status, ProgressCallback callback,
              uint32_t userValue) {
  uint16_t interval = EffectiveInterval(intervalSlot, true);
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  if (!RequiredNameFits(dataFileName, KDX_MAX_FILE_NAME) || seqFileName == nullptr ||
      !OptionalNameFits(ownerName, KDX_MAX_OWNER_NAME))
    return Fail(status, KDX_FAILED, KDX_D_ARGUMENT);

  *status = 0;
  LoadState s;
  SetUp(s, seqFileName, dataFileName, ownerName);
  if (s.ok()) RunLoop(s, interval, callback, userValue);

  if (s.ok() && !s.duplicate) {
    if (!Release(s) && s.ok()) s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
  } else {
    if (s.ok()) s.Set(KDX_RECMGR_FAILED, RM_STATUS_DUPLICATE_KEY);
    Release(s);
  }

  if (callback != nullptr && (s.sinceCall != 0 || s.total == 0))
    ApplyFinalAnswer(callback(s.total, userValue), &s.result, &s.detail);
  *status = s.detail;
  return s.result;
}

}  // namespace kdx
