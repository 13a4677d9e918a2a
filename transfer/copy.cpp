// KDXCopy: inserts every record of one data file (the source) into another
// existing data file (the target), in physical order or in the order of a
// key of the source. The target's own keys decide what it accepts: records
// it rejects as duplicates are skipped and reported at the end. A record
// longer than the transfer buffer is inserted with its first bytes and then
// extended piece by piece; from the first such record on, every record goes
// through that procedure.
#include <cstring>

#include "frame/bytes.h"
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/progress.h"
#include "recmgr/owner_name.h"
#include "recmgr/recmgr.h"
#include "stat/statbuf.h"
#include "transfer/piece.h"
#include "transfer/transfer_buffer.h"

namespace kdx {

namespace {

constexpr uint16_t kBufferSize = KDX_TRANSFER_BUFFER_SIZE;
constexpr uint16_t kPieceSize = kBufferSize - RM_APPEND_DESCRIPTOR_SIZE;  // 56980
constexpr int8_t kPieceKey = -2;
constexpr int16_t kPhysicalOrder = -1;
constexpr int16_t kFirstKeyOrder = -2;

// The working state of one call.
struct CopyState {
  uint16_t result = KDX_OK;
  int32_t detail = 0;
  uint32_t total = 0;      // records copied
  uint32_t sinceCall = 0;  // records copied since the last callback call
  bool duplicate = false;  // the target rejected a record as a duplicate
  bool longMode = false;   // a record longer than the buffer has been met

  TransferBuffer buffer;
  uint8_t* data = nullptr;  // its locked address

  uint8_t sourceBlock[RM_POSITION_BLOCK_SIZE] = {};
  uint8_t targetBlock[RM_POSITION_BLOCK_SIZE] = {};
  bool sourceOpen = false;
  bool targetOpen = false;

  // Reading order, chosen once from the statistics.
  bool byKey = false;
  int8_t keyNumber = 0;  // every read and every insert

  uint8_t statKey[RM_KEY_BUFFER_SIZE] = {};
  uint8_t readKey[RM_KEY_BUFFER_SIZE] = {};
  uint8_t insertKey[RM_KEY_BUFFER_SIZE] = {};
  uint8_t longKey[RM_KEY_BUFFER_SIZE] = {};

  void Set(uint16_t r, int32_t d) {
    result = r;
    detail = d;
  }
  bool ok() const { return result == KDX_OK; }
};

int32_t Detail(uint16_t status) { return static_cast<int16_t>(status); }

void CloseFile(uint8_t* block, bool* open) {
  if (*open) RecordManagerCall(RM_OP_CLOSE, block, nullptr, nullptr, nullptr, 0);
  *open = false;
}

// Chooses the reading order from the source's statistics, which are in the
// transfer buffer.
void ChooseOrder(CopyState& s, int16_t keyNumber) {
  if (keyNumber == kPhysicalOrder) return;
  if (keyNumber != kFirstKeyOrder) {
    s.byKey = true;
    s.keyNumber = static_cast<int8_t>(keyNumber);
    return;
  }
  if (GetU8(s.data, KDX_FS_KEY_COUNT) == 0) return;
  s.byKey = true;
  s.keyNumber = static_cast<int8_t>(InsertKeyNumber(s.data));
}

void SetUp(CopyState& s, const char* sourceFileName, const char* targetFileName,
           const char* sourceOwnerName, const char* targetOwnerName, int16_t keyNumber) {
  TransferBuffer::Take take = s.buffer.Acquire();
  if (take != TransferBuffer::Take::kTaken)
    return s.Set(KDX_FAILED, TransferBuffer::FailureDetail(take));
  s.data = s.buffer.data();

  // The owner names travel in zero-filled areas of their own, so the engine
  // never reads past the caller's strings, whatever length it takes.
  uint16_t st = OpenDataFile(s.sourceBlock, const_cast<char*>(sourceFileName), sourceOwnerName, 0);
  if (st != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, Detail(st));
  s.sourceOpen = true;

  st = OpenDataFile(s.targetBlock, const_cast<char*>(targetFileName), targetOwnerName, -1);
  if (st != RM_STATUS_OK) {
    CloseFile(s.sourceBlock, &s.sourceOpen);
    return s.Set(KDX_RECMGR_FAILED, Detail(st));
  }
  s.targetOpen = true;

  uint16_t length = kBufferSize;
  st = RecordManagerCall(RM_OP_STAT, s.sourceBlock, s.data, &length, s.statKey, -1);
  if (st != RM_STATUS_OK) {
    CloseFile(s.sourceBlock, &s.sourceOpen);
    CloseFile(s.targetBlock, &s.targetOpen);
    return s.Set(KDX_RECMGR_FAILED, Detail(st));
  }
  ChooseOrder(s, keyNumber);
}

// Reads the first or the next record of the source into the transfer buffer.
uint16_t Read(CopyState& s, bool first, uint16_t* length) {
  *length = kBufferSize;
  uint16_t op = s.byKey ? (first ? RM_OP_GET_FIRST : RM_OP_GET_NEXT) : RM_OP_STEP_NEXT;
  uint16_t st = RecordManagerCall(op, s.sourceBlock, s.data, length, s.readKey, s.keyNumber);
  if (*length > kBufferSize) *length = kBufferSize;  // never beyond the buffer
  return st;
}

// Copies the record whose first n bytes the last read left in the transfer
// buffer: inserts them, then reads the rest of the record in pieces and
// appends each to the target's new record. Returns the result; the detail
// goes to *detail.
uint16_t CopyLongRecord(CopyState& s, uint16_t n, int32_t* detail) {
  uint16_t length = n;
  uint16_t t =
      RecordManagerCall(RM_OP_INSERT, s.targetBlock, s.data, &length, s.longKey, s.keyNumber);
  if (t != RM_STATUS_OK) return *detail = Detail(t), KDX_TARGET_FAILED;

  uint8_t area[4] = {};
  length = sizeof area;
  t = RecordManagerCall(RM_OP_GET_POSITION, s.sourceBlock, area, &length, s.longKey, -1);
  if (t != RM_STATUS_OK) return *detail = Detail(t), KDX_RECMGR_FAILED;
  uint32_t position = GetU32(area, 0);

  uint16_t read;
  bool appendFailed = false;
  bool last = false;
  do {
    PutPieceDescriptor(s.data, position, kPieceSize);
    uint16_t m = kPieceSize;
    read = RecordManagerCall(RM_OP_GET_DIRECT, s.sourceBlock, s.data, &m, s.longKey, kPieceKey);
    if (read != RM_STATUS_OK) *detail = Detail(read);
    if (m > kPieceSize) m = kPieceSize;  // the move below must stay inside the buffer
    // A read that succeeds with no bytes has nothing more to give: the
    // record is complete (asking again would get the same answer forever).
    if (read == RM_STATUS_OK && m == 0) return *detail = 0, KDX_OK;
    if (m == 0 || (read != RM_STATUS_OK && read != RM_STATUS_NO_BYTES_LEFT)) continue;
    last = m < kPieceSize;
    std::memmove(s.data + RM_APPEND_DESCRIPTOR_SIZE, s.data, m);
    PutAppendDescriptor(s.data, m);
    length = static_cast<uint16_t>(m + RM_APPEND_DESCRIPTOR_SIZE);
    t = RecordManagerCall(RM_OP_APPEND, s.targetBlock, s.data, &length, s.longKey, s.keyNumber);
    if (t != RM_STATUS_OK) {
      *detail = Detail(t);
      appendFailed = true;
    }
  } while (read == RM_STATUS_OK && !appendFailed && !last);

  if (appendFailed) return KDX_TARGET_FAILED;
  if (read == RM_STATUS_NO_BYTES_LEFT) return *detail = 0, KDX_OK;
  if (read != RM_STATUS_OK) return KDX_RECMGR_FAILED;
  return KDX_OK;  // the last piece was shorter than a whole one
}

// One record through the long-record procedure, with the detail rewrites
// that follow it; false when the copy stops.
bool CopyInLongMode(CopyState& s, uint16_t n, int32_t readDetail) {
  int32_t detail = readDetail;
  uint16_t result = CopyLongRecord(s, n, &detail);
  // An engine that cannot hand out pieces answers 6 or 107: reported as a
  // record too long for the buffer.
  if (detail == RM_STATUS_OTHER_INVALID_KEY_NUMBER || detail == RM_STATUS_OTHER_PIECES_REFUSED)
    detail = RM_STATUS_RECORD_TOO_LONG;
  if (detail == RM_STATUS_RECORD_TOO_LONG && result == KDX_OK) detail = 0;
  if (result != KDX_OK) {
    s.Set(result, detail);
    return false;
  }
  return true;
}

void RunLoop(CopyState& s, uint16_t interval, ProgressCallback callback, uint32_t userValue) {
  uint16_t n = 0;
  uint16_t st = Read(s, true, &n);
  while (st != RM_STATUS_END_OF_FILE) {
    if (st == RM_STATUS_RECORD_TOO_LONG && n > 0) {
      s.longMode = true;
    } else if (st != RM_STATUS_OK) {
      return s.Set(KDX_RECMGR_FAILED, Detail(st));
    }

    bool copied = true;
    if (s.longMode) {
      if (!CopyInLongMode(s, n, Detail(st))) return;
    } else {
      uint16_t length = n;
      uint16_t t =
          RecordManagerCall(RM_OP_INSERT, s.targetBlock, s.data, &length, s.insertKey, s.keyNumber);
      if (t == RM_STATUS_DUPLICATE_KEY) {
        s.duplicate = true;
        copied = false;
      } else if (t != RM_STATUS_OK) {
        return s.Set(KDX_TARGET_FAILED, Detail(t));
      }
    }

    if (copied) {
      ++s.total;
      ++s.sinceCall;
    }
    if (callback != nullptr && s.sinceCall == interval) {
      TransferBuffer::Report r = s.buffer.Call(callback, s.total, userValue);
      if (r.unlockFailed) return s.Set(KDX_FAILED, KDX_D_UNLOCK);
      s.sinceCall = 0;
      if (r.cancelled) return s.Set(KDX_CANCELLED, KDX_D_CANCELLED);
      if (r.relockFailed) return s.Set(KDX_FAILED, KDX_D_LOCK);
      s.data = s.buffer.data();
    }
    st = Read(s, false, &n);
  }
}

// Releases what the call acquired, in order: the buffer's lock, the
// source, the target, the buffer. Only the first failure counts, and only
// when nothing failed before. Returns false when the buffer could not be
// freed.
bool Release(CopyState& s) {
  if (!s.buffer.Unlock() && s.ok()) s.Set(KDX_FAILED, KDX_D_UNLOCK);
  s.data = nullptr;
  if (s.sourceOpen) {
    uint16_t st = RecordManagerCall(RM_OP_CLOSE, s.sourceBlock, nullptr, nullptr, nullptr, 0);
    s.sourceOpen = false;
    if (st != RM_STATUS_OK && s.ok()) s.Set(KDX_RECMGR_FAILED, Detail(st));
  }
  if (s.targetOpen) {
    uint16_t st = RecordManagerCall(RM_OP_CLOSE, s.targetBlock, nullptr, nullptr, nullptr, 0);
    s.targetOpen = false;
    if (st != RM_STATUS_OK && s.ok()) s.Set(KDX_TARGET_FAILED, Detail(st));
  }
  return s.buffer.Free();
}

}  // namespace

uint16_t Copy(const char* sourceFileName, const char* targetFileName,
              const char* sourceOwnerName, const char* targetOwnerName, uint32_t keyNumberSlot,
              uint32_t intervalSlot, int32_t* status, ProgressCallback callback,
              uint32_t userValue) {
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  *status = 0;
  if (CheckedLength(sourceFileName, kAccessRead, nullptr) != 0)
    return Fail(status, KDX_FAILED, KDX_D_FIRST_NAME);
  if (CheckedLength(targetFileName, kAccessRead, nullptr) != 0)
    return Fail(status, KDX_FAILED, KDX_D_SECOND_NAME);
  if (!OptionalNameFits(sourceOwnerName, KDX_MAX_OWNER_NAME) ||
      !OptionalNameFits(targetOwnerName, KDX_MAX_OWNER_NAME))
    return Fail(status, KDX_FAILED, KDX_D_OWNER_TOO_LONG);
  uint16_t interval = EffectiveInterval(intervalSlot, true);
  int16_t keyNumber = static_cast<int16_t>(keyNumberSlot & 0xFFFF);

  CopyState s;
  SetUp(s, sourceFileName, targetFileName, sourceOwnerName, targetOwnerName, keyNumber);
  if (s.ok()) RunLoop(s, interval, callback, userValue);

  if (callback != nullptr && (s.sinceCall > 0 || s.total == 0))
    ApplyFinalAnswer(callback(s.total, userValue), &s.result, &s.detail);

  bool freed = Release(s);
  if (s.ok()) {
    if (s.duplicate) {
      s.Set(KDX_RECMGR_FAILED, RM_STATUS_DUPLICATE_KEY);
    } else if (!freed) {
      s.Set(KDX_FAILED, KDX_D_FREE);
    }
  }
  *status = s.detail;
  return s.result;
}

}  // namespace kdx
