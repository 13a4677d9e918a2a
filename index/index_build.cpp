// KDXIndex: builds an external index file over a caller-described key. The
// data file's statistics become the index file's creation layout (records
// of a 4-byte record position and the key bytes, one key over the key
// bytes); the index file is created with the smallest page size the record
// manager accepts, then every data record's index record is inserted.
#include "frame/bytes.h"
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/progress.h"
#include "frame/tracker.h"
#include "index/index_key.h"
#include "recmgr/owner_name.h"
#include "recmgr/recmgr.h"

namespace kdx {

namespace {

// The working state of one call.
struct IndexState {
  uint16_t result = KDX_OK;
  int32_t detail = 0;

  BufferHandle creation;  // statistics, then the creation layout
  bool creationAllocated = false;
  bool creationLocked = false;
  uint8_t* layout = nullptr;  // its locked address

  BufferHandle records;  // the data records as they are read
  bool recordsAllocated = false;
  bool recordsLocked = false;
  uint8_t* record = nullptr;  // its locked address

  IndexKey key;
  uint8_t indexRecord[kIndexAreaSize] = {};

  uint8_t dataBlock[RM_POSITION_BLOCK_SIZE] = {};
  uint8_t indexBlock[RM_POSITION_BLOCK_SIZE] = {};
  bool dataOpen = false;
  bool indexOpen = false;

  uint8_t statKey[RM_KEY_BUFFER_SIZE] = {};
  uint8_t readKey[RM_KEY_BUFFER_SIZE] = {};
  uint8_t insertKey[RM_KEY_BUFFER_SIZE] = {};

  uint16_t readFirst = RM_OP_STEP_NEXT;
  uint16_t readNext = RM_OP_STEP_NEXT;
  int8_t readKeyNumber = 0;

  uint32_t total = 0;      // index records inserted
  uint32_t sinceCall = 0;  // inserted since the last callback call

  void Set(uint16_t r, int32_t d) {
    result = r;
    detail = d;
  }
  bool ok() const { return result == KDX_OK; }
  // A buffer that could not be freed: reported only over a clean outcome.
  void FreeFailed() {
    if (detail == 0) detail = KDX_D_FREE;
    if (result == KDX_OK) result = KDX_FAILED;
  }
};

int32_t Status(uint16_t st) { return static_cast<int16_t>(st); }

void* NameBuffer(const char* name) { return const_cast<char*>(name); }

uint16_t Close(uint8_t* block, uint8_t* keyBuffer) {
  return RecordManagerCall(RM_OP_CLOSE, block, nullptr, nullptr, keyBuffer, -1);
}

void CloseDataFile(IndexState& s) {
  if (s.dataOpen) Close(s.dataBlock, s.readKey);
  s.dataOpen = false;
}

// The creation buffer, the data file's open and its statistics; then how
// the data file is read: a key-only file by the key of its first segment,
// any other physically.
void SetUp(IndexState& s, const char* dataFileName, const char* ownerName) {
  if (!BufferAlloc(&s.creation, KDX_STAT_BUFFER_SIZE, 0)) return s.Set(KDX_FAILED, KDX_D_NO_MEMORY);
  s.creationAllocated = true;
  s.layout = static_cast<uint8_t*>(BufferLock(&s.creation));
  if (s.layout == nullptr) return s.Set(KDX_FAILED, KDX_D_LOCK);
  s.creationLocked = true;

  // The owner name goes with its character count as the length.
  uint16_t st =
      OpenDataFile(s.dataBlock, NameBuffer(dataFileName), ownerName, -1, OwnerLength::kCharacters);
  if (st != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, Status(st));
  s.dataOpen = true;

  uint16_t length = KDX_STAT_BUFFER_SIZE;
  st = RecordManagerCall(RM_OP_STAT, s.dataBlock, s.layout, &length, s.statKey, -1);
  if (st != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, Status(st));

  if (GetU16(s.layout, KDX_FS_FILE_FLAGS) & KDX_FF_KEY_ONLY) {
    s.readFirst = RM_OP_GET_FIRST;
    s.readNext = RM_OP_GET_NEXT;
    s.readKeyNumber = static_cast<int8_t>(GetU8(s.layout, KDX_FILE_SPEC_SIZE + KDX_SS_KEY_NUMBER));
  }
}

// Creates the index file, raising the page size by 512 after every attempt
// that the record manager refuses for the page size, up to 4096.
void CreateIndexFile(IndexState& s, const char* indexFileName) {
  uint16_t st;
  for (;;) {
    uint16_t length = CreateLength(s.key);
    st = RecordManagerCall(RM_OP_CREATE, s.indexBlock, s.layout, &length, NameBuffer(indexFileName),
                           0);
    uint16_t grown = static_cast<uint16_t>(GetU16(s.layout, KDX_FS_PAGE_SIZE) + kPageStep);
    PutU16(s.layout, KDX_FS_PAGE_SIZE, grown);
    bool pageRefused = st == RM_STATUS_KEYS_DO_NOT_FIT || st == RM_STATUS_RECORD_DOES_NOT_FIT ||
                       st == RM_STATUS_KEY_TOO_LONG;
    if (!pageRefused || grown > kLastPageSize) break;
  }
  if (st != RM_STATUS_OK) s.Set(KDX_INDEX_FAILED, Status(st));
}

// Gives the creation buffer back before the run: unlock, then free.
void ReleaseCreationBuffer(IndexState& s) {
  if (s.creationLocked) {
    if (BufferUnlock(&s.creation)) {
      s.creationLocked = false;
    } else {
      s.Set(KDX_FAILED, KDX_D_UNLOCK);
    }
  }
  s.layout = nullptr;
  if (!s.creationLocked && s.creationAllocated) {
    if (BufferFree(&s.creation)) {
      s.creationAllocated = false;
    } else {
      s.FreeFailed();
    }
  }
}

void OpenIndexFile(IndexState& s, const char* indexFileName) {
  uint16_t st =
      OpenDataFile(s.indexBlock, NameBuffer(indexFileName), nullptr, -1, OwnerLength::kCharacters);
  if (st != RM_STATUS_OK) {
    CloseDataFile(s);
    return s.Set(KDX_INDEX_FAILED, Status(st));
  }
  s.indexOpen = true;
}

uint16_t Read(IndexState& s, uint16_t op, uint16_t* length) {
  *length = kIndexAreaSize;
  return RecordManagerCall(op, s.dataBlock, s.record, length, s.readKey, s.readKeyNumber);
}

// One index record for every data record, until the end of the data file,
// the first failure or a cancel.
void InsertAll(IndexState& s, uint16_t interval, ProgressCallback callback, uint32_t userValue) {
  uint16_t length;
  uint16_t st = Read(s, s.readFirst, &length);
  while (st != RM_STATUS_END_OF_FILE && s.ok()) {
    // With 22 the record is longer than the buffer, which holds its first
    // 4088 bytes: all a key may read.
    if (st != RM_STATUS_OK && st != RM_STATUS_RECORD_TOO_LONG)
      return s.Set(KDX_RECMGR_FAILED, Status(st));
    uint16_t bytes = length < kIndexAreaSize ? length : kIndexAreaSize;

    uint8_t position[kIndexPositionSize] = {};
    uint16_t positionLength = kIndexPositionSize;
    uint16_t t = RecordManagerCall(RM_OP_GET_POSITION, s.dataBlock, position, &positionLength,
                                   s.readKey, -1);
    if (t != RM_STATUS_OK) return s.Set(KDX_RECMGR_FAILED, Status(t));

    AssembleIndexRecord(s.key, GetU32(position, 0), s.record, bytes, s.indexRecord);
    uint16_t recordLength = s.key.recordLength;
    t = RecordManagerCall(RM_OP_INSERT, s.indexBlock, s.indexRecord, &recordLength, s.insertKey, 0);
    if (t != RM_STATUS_OK) return s.Set(KDX_INDEX_FAILED, Status(t));

    ++s.total;
    ++s.sinceCall;
    if (callback != nullptr && s.sinceCall == interval) {
      ProgressStep step = ProgressCall(&s.records, callback, s.total, userValue, false);
      if (step.outcome == ProgressOutcome::kUnlockFailed) return s.Set(KDX_FAILED, KDX_D_UNLOCK);
      s.recordsLocked = false;
      s.record = nullptr;
      s.sinceCall = 0;
      if (step.outcome == ProgressOutcome::kCancelled) return s.Set(KDX_CANCELLED, KDX_D_CANCELLED);
      if (step.outcome == ProgressOutcome::kRelockFailed) return s.Set(KDX_FAILED, KDX_D_LOCK);
      s.record = static_cast<uint8_t*>(step.address);
      s.recordsLocked = true;
    }
    st = Read(s, s.readNext, &length);
  }
}

// The insertion run with its record buffer, the final callback call, and
// the closes and frees at its end, in their documented order.
void Run(IndexState& s, uint16_t interval, ProgressCallback callback, uint32_t userValue) {
  if (!BufferAlloc(&s.records, kIndexAreaSize, 0)) {
    s.Set(KDX_FAILED, KDX_D_NO_MEMORY);
  } else {
    s.recordsAllocated = true;
    s.record = static_cast<uint8_t*>(BufferLock(&s.records));
    if (s.record == nullptr) {
      s.Set(KDX_FAILED, KDX_D_LOCK);
    } else {
      s.recordsLocked = true;
    }
  }
  if (s.ok()) InsertAll(s, interval, callback, userValue);

  if (callback != nullptr && (s.sinceCall > 0 || s.total == 0))
    ApplyFinalAnswer(callback(s.total, userValue), &s.result, &s.detail);

  if (s.recordsLocked) {
    if (BufferUnlock(&s.records)) {
      s.recordsLocked = false;
    } else if (s.ok()) {
      s.Set(KDX_FAILED, KDX_D_UNLOCK);
    }
  }
  s.record = nullptr;
  if (s.dataOpen) {
    uint16_t st = Close(s.dataBlock, s.readKey);
    s.dataOpen = false;
    if (st != RM_STATUS_OK && s.ok()) s.Set(KDX_RECMGR_FAILED, Status(st));
  }
  if (s.indexOpen) {
    uint16_t st = Close(s.indexBlock, s.insertKey);
    s.indexOpen = false;
    if (st != RM_STATUS_OK && s.ok()) s.Set(KDX_INDEX_FAILED, Status(st));
  }
  if (s.recordsAllocated && !s.recordsLocked) {
    if (BufferFree(&s.records)) {
      s.recordsAllocated = false;
    } else {
      s.FreeFailed();
    }
  }
}

}  // namespace

uint16_t Index(const char* dataFileName, const char* indexFileName, const void* keySegments,
               const char* ownerName, uint32_t intervalSlot, int32_t* status,
               ProgressCallback callback, uint32_t userValue) {
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  *status = 0;
  if (CheckedLength(dataFileName, kAccessRead, nullptr) != 0)
    return Fail(status, KDX_FAILED, KDX_D_FIRST_NAME);
  if (CheckedLength(indexFileName, kAccessRead, nullptr) != 0)
    return Fail(status, KDX_FAILED, KDX_D_SECOND_NAME);
  if (CheckPointer(keySegments, 0, kAccessReadWrite) != 0)
    return Fail(status, KDX_FAILED, KDX_D_NO_KEY_SEGMENTS);
  uint16_t interval = EffectiveInterval(intervalSlot, false);

  IndexState s;
  SetUp(s, dataFileName, ownerName);
  if (s.ok()) {
    // The key is checked against the record buffer and the index record
    // area before anything is created.
    switch (BuildIndexLayout(s.layout, static_cast<const uint8_t*>(keySegments), &s.key)) {
      case LayoutOutcome::kBuilt:
        CreateIndexFile(s, indexFileName);
        break;
      case LayoutOutcome::kTooManySegments:
      case LayoutOutcome::kOutOfBounds:
        s.Set(KDX_FAILED, KDX_D_TOO_MANY);
        break;
    }
  }
  if (!s.ok()) CloseDataFile(s);
  ReleaseCreationBuffer(s);
  if (s.ok()) OpenIndexFile(s, indexFileName);
  if (s.ok()) Run(s, interval, callback, userValue);

  *status = s.detail;
  return s.result;
}

}  // namespace kdx
