// KDXSave: writes every record of a data file to a sequential file, in
// physical order, in the order of one of its keys, or in the order of an
// external index file. Records up to the transfer buffer's size move in one
// read; longer ones are read in pieces and written in the long prefix form.
#include <cstring>

#include "frame/bytes.h"
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/progress.h"
#include "recmgr/owner_name.h"
#include "recmgr/recmgr.h"
#include "transfer/piece.h"
#include "transfer/seqfile.h"
#include "transfer/transfer_buffer.h"

namespace kdx {

namespace {

constexpr uint16_t kBufferSize = KDX_TRANSFER_BUFFER_SIZE;
constexpr uint16_t kProbeSize = 34;
constexpr uint16_t kIndexRecordSize = 255;
constexpr uint16_t kPieceWanted = kBufferSize - RM_PIECE_DESCRIPTOR_SIZE;

enum class Order { kPhysical, kKey, kIndex };

// The working state of one call.
struct SaveState {
  uint16_t result = KDX_OK;
  int32_t detail = 0;
  uint16_t deferred = 0;  // a read status kept for the end
  uint32_t count = 0;     // records written

  TransferBuffer buffer;
  uint8_t* data = nullptr;  // its locked address

  uint8_t dataBlock[RM_POSITION_BLOCK_SIZE] = {};
  uint8_t indexBlock[RM_POSITION_BLOCK_SIZE] = {};
  bool dataOpen = false;
  bool indexOpen = false;
  bool pieceReads = false;

  char dataName[RM_KEY_BUFFER_SIZE] = {};
  char indexName[RM_KEY_BUFFER_SIZE] = {};  // also the key buffer of the index reads
  uint8_t readKey[RM_KEY_BUFFER_SIZE] = {};
  uint8_t statKey[RM_KEY_BUFFER_SIZE] = {};

  SeqFileWriter seq;

  void Set(uint16_t r, int32_t d) {
    result = r;
    detail = d;
  }
  bool ok() const { return result == KDX_OK; }
};

// Whether the engine can hand out a record in pieces: position on the first
// record, take its position and ask for the 34 bytes after those returned.
// Status 103 counts like 0: the request was understood, and a first record
// of at most 34 bytes simply has nothing left.
bool ProbePieceReads(SaveState& s) {
  uint8_t area[kProbeSize] = {};
  uint16_t length = kProbeSize;
  uint16_t st = RecordManagerCall(RM_OP_STEP_FIRST, s.dataBlock, area, &length, nullptr, 0);
  if (st != RM_STATUS_OK && st != RM_STATUS_RECORD_TOO_LONG &&
      st != RM_STATUS_OTHER_POSITIONED_SHORT)
    return false;
  if (RecordManagerCall(RM_OP_GET_POSITION, s.dataBlock, area, &length, nullptr, 0) != RM_STATUS_OK)
    return false;
  uint32_t position = GetU32(area, 0);
  PutPieceDescriptor(area, position, kProbeSize);
  length = kProbeSize;
  st = RecordManagerCall(RM_OP_GET_DIRECT, s.dataBlock, area, &length, s.readKey, -2);
  return st == RM_STATUS_OK || st == RM_STATUS_NO_BYTES_LEFT;
}

void SetUp(SaveState& s, const char* dataFileName, const char* seqFileName,
           const char* indexFileName, const char* ownerName, const char* indexOwnerName) {
  // A buffer that cannot be locked right after allocation counts as memory
  // that could not be had.
  if (s.buffer.Acquire() != TransferBuffer::Take::kTaken) return s.Set(KDX_FAILED, KDX_D_NO_MEMORY);
  s.data = s.buffer.data();

  std::strcpy(s.dataName, dataFileName);
  uint16_t st = OpenDataFile(s.dataBlock, s.dataName, ownerName, 0);
  if (st != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(st));
  s.dataOpen = true;

  s.pieceReads = ProbePieceReads(s);

  uint16_t length = kBufferSize;
  st = RecordManagerCall(RM_OP_STAT, s.dataBlock, s.data, &length, s.statKey, -1);
  if (st != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(st));

  if (indexFileName != nullptr) {
    std::strcpy(s.indexName, indexFileName);
    st = OpenDataFile(s.indexBlock, s.indexName, indexOwnerName, 0);
    if (st != RM_STATUS_OK) return s.Set(KDX_INDEX_FAILED, static_cast<int16_t>(st));
    s.indexOpen = true;
  }

  if (!s.seq.Create(seqFileName)) return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
}

// Reads the rest of a long record in pieces after the n bytes the first
// read returned, and writes it in the long form. Only bytes the engine
// actually handed out are written: a failed piece read adds nothing, and
// the prefix counts the bytes before it.
void SaveLongRecord(SaveState& s, uint16_t n) {
  if (!s.seq.BeginLong() || !s.seq.AddPiece(s.data, n)) return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
  uint8_t area[4] = {};
  uint16_t length = sizeof area;
  RecordManagerCall(RM_OP_GET_POSITION, s.dataBlock, area, &length, nullptr, 0);
  uint32_t position = GetU32(area, 0);
  uint16_t st;
  do {
    length = kBufferSize;
    PutPieceDescriptor(s.data, position, kPieceWanted);
    st = RecordManagerCall(RM_OP_GET_DIRECT, s.dataBlock, s.data, &length, s.readKey, -2);
    if (length > kBufferSize) length = kBufferSize;
    if ((st == RM_STATUS_OK || st == RM_STATUS_NO_BYTES_LEFT) && length > 0 &&
        !s.seq.AddPiece(s.data, length))
      return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
  } while (length >= kPieceWanted && st == RM_STATUS_OK);
  if (!s.seq.EndLong()) return s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
  if (st != RM_STATUS_OK && st != RM_STATUS_NO_BYTES_LEFT)
    s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(st));
}

// Reads the next record into the transfer buffer; the status of the data
// file read, or -1 when the index read ended the loop (result then set).
int ReadNext(SaveState& s, Order order, int8_t keyNumber, bool first, uint16_t* length) {
  *length = kBufferSize;
  switch (order) {
    case Order::kIndex: {
      uint16_t indexLength = kIndexRecordSize;
      uint16_t t = RecordManagerCall(first ? RM_OP_GET_FIRST : RM_OP_GET_NEXT, s.indexBlock, s.data,
                                     &indexLength, s.indexName, 0);
      if (t == RM_STATUS_END_OF_FILE) return RM_STATUS_END_OF_FILE;
      if (t == RM_STATUS_RECORD_TOO_LONG)
        return s.Set(KDX_INDEX_FAILED, RM_STATUS_RECORD_TOO_LONG), -1;
      if (t != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(t)), -1;
      // The index record starts with the data record's position, where the
      // direct read takes it.
      return RecordManagerCall(RM_OP_GET_DIRECT, s.dataBlock, s.data, length, s.readKey, -1);
    }
    case Order::kKey:
      return RecordManagerCall(first ? RM_OP_GET_FIRST : RM_OP_GET_NEXT, s.dataBlock, s.data,
                               length, s.readKey, keyNumber);
    case Order::kPhysical:
      break;
  }
  return RecordManagerCall(first ? RM_OP_STEP_FIRST : RM_OP_STEP_NEXT, s.dataBlock, s.data, length,
                           s.readKey, -1);
}

void RunLoop(SaveState& s, Order order, int8_t keyNumber, uint16_t interval,
             ProgressCallback callback, uint32_t userValue) {
  bool first = true;
  while (s.ok()) {
    uint16_t n = 0;
    int read = ReadNext(s, order, keyNumber, first, &n);
    first = false;
    if (read < 0 || read == RM_STATUS_END_OF_FILE) break;
    uint16_t st = static_cast<uint16_t>(read);
    if (n > kBufferSize) n = kBufferSize;  // never beyond the buffer, whatever the engine says

    if (st == RM_STATUS_RECORD_TOO_LONG) {
      if (n == 0 || !s.pieceReads) return s.Set(KDX_RECMGR_FAILED, RM_STATUS_RECORD_TOO_LONG);
      SaveLongRecord(s, n);
    } else {
      if (st != RM_STATUS_OK) {
        // A failed read that returned a partial record is kept for the end;
        // one that returned nothing or a full buffer stops the save.
        if (n == 0 || n == kBufferSize) return s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(st));
        s.deferred = st;
      }
      if (!s.seq.WriteRecord(s.data, n)) s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
    }
    if (!s.ok()) break;

    ++s.count;
    if (callback != nullptr && s.count % interval == 0) {
      TransferBuffer::Report r = s.buffer.Call(callback, s.count, userValue);
      if (r.unlockFailed) return s.Set(KDX_FAILED, KDX_D_UNLOCK);
      if (r.cancelled) s.Set(KDX_CANCELLED, KDX_D_CANCELLED);
      if (r.relockFailed) return s.Set(KDX_FAILED, KDX_D_LOCK);
      s.data = s.buffer.data();
    }
  }
}

// Closes and frees what the call acquired, in the documented order.
void Release(SaveState& s) {
  if (s.dataOpen) RecordManagerCall(RM_OP_CLOSE, s.dataBlock, nullptr, nullptr, nullptr, 0);
  s.dataOpen = false;
  if (s.indexOpen) RecordManagerCall(RM_OP_CLOSE, s.indexBlock, nullptr, nullptr, nullptr, 0);
  s.indexOpen = false;
  if (s.seq.created() && !s.seq.Close()) s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
  s.buffer.Release();
  s.data = nullptr;
}

}  // namespace

uint16_t Save(const char* dataFileName, const char* seqFileName, const char* indexFileName,
              uint32_t keyNumberSlot, const char* ownerName, const char* indexOwnerName,
              uint32_t intervalSlot, int32_t* status, ProgressCallback callback,
              uint32_t userValue) {
  uint16_t interval = EffectiveInterval(intervalSlot, true);
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  int16_t keyNumber = static_cast<int16_t>(keyNumberSlot & 0xFFFF);
  if (!RequiredNameFits(dataFileName, KDX_MAX_FILE_NAME) || seqFileName == nullptr ||
      !OptionalNameFits(indexFileName, KDX_MAX_FILE_NAME) ||
      !OptionalNameFits(ownerName, KDX_MAX_OWNER_NAME) ||
      !OptionalNameFits(indexOwnerName, KDX_MAX_OWNER_NAME) ||
      (indexFileName == nullptr && (keyNumber < -1 || keyNumber > 118)))
    return Fail(status, KDX_FAILED, KDX_D_ARGUMENT);

  *status = 0;
  SaveState s;
  SetUp(s, dataFileName, seqFileName, indexFileName, ownerName, indexOwnerName);
  if (s.ok()) {
    Order order = indexFileName != nullptr ? Order::kIndex
                  : keyNumber >= 0         ? Order::kKey
                                           : Order::kPhysical;
    RunLoop(s, order, static_cast<int8_t>(keyNumber), interval, callback, userValue);
  }

  // The end mark goes in whatever stopped the save, so the file is always
  // closed properly; a failure to write it fails a save that went well.
  if (s.seq.created() && !s.seq.WriteEndMark() && s.ok()) s.Set(KDX_FAILED, KDX_D_SEQ_FILE);
  if (s.deferred != 0) s.Set(KDX_RECMGR_FAILED, static_cast<int16_t>(s.deferred));
  if (s.result == KDX_RECMGR_FAILED && s.detail == RM_STATUS_END_OF_FILE) s.Set(KDX_OK, 0);
  Release(s);

  if (callback != nullptr && (s.count == 0 || s.count % interval != 0))
    ApplyFinalAnswer(callback(s.count, userValue), &s.result, &s.detail);
  *status = s.detail;
  return s.result;
}

}  // namespace kdx
