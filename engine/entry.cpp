// The engine's exported call entries: the registry of open files and
// position blocks, and one function per operation.
//
// A position block holds, at its start, a mark, the id of the engine's
// handle and a check of that id (three u32). Anything else in the 128 bytes
// is left alone. A block is only believed when its id names a live handle,
// so a block of garbage, a closed one or a copy from an earlier run gets
// RM_STATUS_NOT_OPEN. Every position block has its own cursor: the current
// record, how many of its bytes were returned, a cursor left at its place
// in the key order last read, and where its piece reads stand. Two blocks
// on one path share one DataFile.
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/data_file.h"
#include "engine/engine_os.h"
#include "engine/owner.h"
#include "engine/registry.h"
#include "engine/rm_status.h"
#include "frame/bytes.h"
#include "rmapi32.h"

namespace rm {

using kdx::GetU32;
using kdx::PutU32;

namespace {

constexpr size_t kBlockMark = 0;
constexpr size_t kBlockId = 4;
constexpr size_t kBlockCheck = 8;
constexpr uint32_t kMark = 0x31424D52;  // "RMB1"
constexpr size_t kMaxPath = 4095;
constexpr uint8_t kKeyPhysical = 255;    // key number -1
constexpr uint8_t kKeyPiece = 254;       // key number -2

struct Handle {
  std::shared_ptr<DataFile> file;
  uint32_t id = 0;
  bool open = true;
  uint32_t current = 0;   // position of the current record, 0 when none
  uint32_t returned = 0;  // bytes of the current record returned so far
  int cursorKey = -1;     // key whose cursor stands at the current record, -1 when none
  CursorSlot slot;
  PieceHint piece;
};

struct Registry {
  std::mutex mu;
  std::condition_variable closed;  // a closing file left the table
  std::unordered_map<uint32_t, std::shared_ptr<Handle>> handles;
  std::unordered_map<std::string, std::shared_ptr<DataFile>> files;
  std::unordered_set<std::string> bulk;  // files whose next open builds in bulk
  uint32_t nextId = 1;
};

// Never destroyed: calls may still arrive while the process winds down.
Registry& Reg() {
  static Registry* r = new Registry();
  return *r;
}

uint32_t CheckOf(uint32_t id) { return ~id ^ 0x5EED1234u; }

std::shared_ptr<Handle> FindHandle(const void* block) {
  if (!block) return nullptr;
  if (GetU32(block, kBlockMark) != kMark) return nullptr;
  uint32_t id = GetU32(block, kBlockId);
  if (GetU32(block, kBlockCheck) != CheckOf(id)) return nullptr;
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.handles.find(id);
  return it == r.handles.end() ? nullptr : it->second;
}

// The path in a key buffer: the bytes before its terminating zero.
bool ReadPath(const void* key, std::string* path) {
  if (!key) return false;
  const char* p = static_cast<const char*>(key);
  size_t n = 0;
  while (n <= kMaxPath && p[n] != 0) ++n;
  if (n == 0 || n > kMaxPath) return false;
  path->assign(p, n);
  return true;
}

// Drops one reference. The last one closes the file, which stays in the
// table meanwhile (marked closing), so that no new open of it in this
// process starts before the old one has let go of the file.
uint16_t Release(const std::shared_ptr<DataFile>& f) {
  Registry& r = Reg();
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (--f->refs > 0) return RM_STATUS_OK;
    f->closing = true;
  }
  uint16_t st;
  {
    std::lock_guard<std::mutex> g(f->mu);
    st = f->Shut();
  }
  {
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.files.find(f->identity);
    if (it != r.files.end() && it->second == f) r.files.erase(it);
  }
  r.closed.notify_all();
  return st;
}

// Takes a reference on the file known under `identity`, or on a new entry
// (`fresh` is then true and the caller fills it in, holding its mutex).
std::shared_ptr<DataFile> Acquire(const std::string& identity, bool placeholder, bool* fresh,
                                  bool* busy) {
  Registry& r = Reg();
  std::unique_lock<std::mutex> g(r.mu);
  auto it = r.files.find(identity);
  while (it != r.files.end() && it->second->closing) {
    r.closed.wait(g);
    it = r.files.find(identity);
  }
  *fresh = false;
  *busy = false;
  if (it != r.files.end()) {
    if (placeholder) {
      *busy = true;
      return nullptr;
    }
    ++it->second->refs;
    return it->second;
  }
  auto f = std::make_shared<DataFile>();
  f->identity = identity;
  f->refs = 1;
  f->placeholder = placeholder;
  r.files.emplace(identity, f);
  if (!placeholder) f->mu.lock();  // waiters block until the load is done
  *fresh = true;
  return f;
}

uint16_t Open(void* block, const void* data, const uint32_t* length, const void* key) {
  if (!block) return RM_STATUS_NOT_OPEN;
  std::string path;
  if (!ReadPath(key, &path)) return RM_STATUS_INVALID_FILE_NAME;
  if (FindHandle(block)) return RM_STATUS_BLOCK_IN_USE;
  std::string identity = FileIdentity(path.c_str());
  auto h = std::make_shared<Handle>();
  bool fresh, busy;
  bool bulk = false;
  {
    // Before Acquire, which may leave the new file's lock held.
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.mu);
    bulk = r.bulk.erase(identity) > 0;
  }
  std::shared_ptr<DataFile> f = Acquire(identity, false, &fresh, &busy);
  if (fresh) {
    uint16_t loaded;
    try {
      loaded = f->Load(path.c_str());
      if (loaded == RM_STATUS_OK && bulk) f->BuildInBulk();
    } catch (const std::bad_alloc&) {
      loaded = RM_STATUS_OUT_OF_MEMORY;
    }
    f->loadStatus = loaded;
    f->ready = true;
    f->mu.unlock();
  }
  uint8_t name[kOwnerAreaSize];
  size_t nameLength = ReadOwnerArea(data, length ? *length : 0, name);
  uint16_t st;
  {
    std::lock_guard<std::mutex> g(f->mu);
    if (f->placeholder) st = RM_STATUS_FILE_IN_USE;
    else if (f->loadStatus != RM_STATUS_OK) st = f->loadStatus;
    else if (!OwnerMatches(f->seal(), name, nameLength)) st = RM_STATUS_OWNER_MISMATCH;
    else st = RM_STATUS_OK;
  }
  Wipe(name, sizeof name);
  if (st != RM_STATUS_OK) {
    Release(f);
    return st;
  }
  h->file = f;
  {
    std::lock_guard<std::mutex> g(f->mu);
    f->AddSlot(&h->slot);
  }
  try {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.mu);
    do {
      h->id = r.nextId++;
    } while (h->id == 0 || r.handles.count(h->id));
    r.handles.emplace(h->id, h);
  } catch (const std::bad_alloc&) {
    {
      std::lock_guard<std::mutex> g(f->mu);
      f->DropSlot(&h->slot);
    }
    Release(f);
    return RM_STATUS_OUT_OF_MEMORY;
  }
  PutU32(block, kBlockMark, kMark);
  PutU32(block, kBlockId, h->id);
  PutU32(block, kBlockCheck, CheckOf(h->id));
  return RM_STATUS_OK;
}

uint16_t CloseHandle(const std::shared_ptr<Handle>& h) {
  uint16_t st;
  {
    std::lock_guard<std::mutex> g(h->file->mu);
    if (!h->open) return RM_STATUS_NOT_OPEN;
    h->open = false;
    h->file->DropSlot(&h->slot);
    st = h->file->Flush();
  }
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.mu);
    r.handles.erase(h->id);
  }
  uint16_t last = Release(h->file);
  return st != RM_STATUS_OK ? st : last;
}

uint16_t Close(void* block) {
  std::shared_ptr<Handle> h = FindHandle(block);
  if (!h) return RM_STATUS_NOT_OPEN;
  uint16_t st = CloseHandle(h);
  std::memset(block, 0, kBlockCheck + 4);
  return st;
}

// The next open of the file at the path builds in bulk (DataFile::BuildInBulk).
uint16_t BuildInBulk(const void* key) {
  std::string path;
  if (!ReadPath(key, &path)) return RM_STATUS_INVALID_FILE_NAME;
  std::string identity = FileIdentity(path.c_str());
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.mu);
  r.bulk.insert(identity);
  return RM_STATUS_OK;
}

uint16_t Create(const void* data, const uint32_t* length, const void* key, uint8_t keyNumber,
                bool owned) {
  std::string path;
  if (!ReadPath(key, &path)) return RM_STATUS_INVALID_FILE_NAME;
  uint32_t n = length ? *length : 0;
  if (!data) n = 0;
  const uint8_t* layout = static_cast<const uint8_t*>(data);
  uint8_t name[kOwnerAreaSize];
  size_t nameLength = 0;
  if (owned) {
    if (n < kOwnerAreaSize) return RM_STATUS_DATA_BUFFER_SHORT;
    nameLength = ReadOwnerArea(data, kOwnerAreaSize, name);
    layout += kOwnerAreaSize;
    n -= kOwnerAreaSize;
  }
  uint16_t st;
  if (nameLength > kMaxOwnerName) {
    st = RM_STATUS_INVALID_OWNER;
  } else {
    bool fresh, busy;
    std::shared_ptr<DataFile> f = Acquire(FileIdentity(path.c_str()), true, &fresh, &busy);
    if (busy) {
      st = RM_STATUS_FILE_IN_USE;
    } else {
      try {
        st = CreateDataFile(path.c_str(), n ? layout : nullptr, n, name, nameLength,
                            keyNumber != kKeyPhysical);
      } catch (const std::bad_alloc&) {
        st = RM_STATUS_OUT_OF_MEMORY;
      }
      Release(f);
    }
  }
  Wipe(name, sizeof name);
  return st;
}

// ---- Reads ------------------------------------------------------------------

uint16_t CopyOut(Handle& h, uint32_t position, void* data, uint32_t* length) {
  uint32_t total = 0;
  uint16_t st = h.file->RecordLength(position, &total);
  if (st != RM_STATUS_OK) return st;
  uint32_t room = (data && length) ? *length : 0;
  uint32_t n = total < room ? total : room;
  if (n) st = h.file->ReadBytes(position, 0, static_cast<uint8_t*>(data), n, &h.piece);
  if (st != RM_STATUS_OK) return st;
  if (length) *length = n;
  h.current = position;
  h.returned = n;
  return total > room ? RM_STATUS_RECORD_TOO_LONG : RM_STATUS_OK;
}

// The key value (its segments' raw bytes) into the key buffer, at most
// `keyLength` bytes of it.
uint16_t CopyKey(Handle& h, size_t k, void* key, uint8_t keyLength) {
  if (!key || keyLength == 0) return RM_STATUS_OK;
  return h.file->RawKeyOf(h.current, k, static_cast<uint8_t*>(key), keyLength);
}

int KeyIndex(const Handle& h, uint8_t keyNumber) { return h.file->layout().keyByNumber[keyNumber]; }

uint16_t KeyRead(Handle& h, bool first, void* data, uint32_t* length, void* key,
                 uint8_t keyLength, uint8_t keyNumber) {
  int k = KeyIndex(h, keyNumber);
  if (k < 0) return RM_STATUS_INVALID_KEY_NUMBER;
  uint32_t position = 0;
  uint16_t st;
  if (first) {
    st = h.file->KeyFirst(&h.slot, static_cast<size_t>(k), &position);
  } else {
    if (h.current == 0) return RM_STATUS_NO_CURRENT_RECORD;
    bool at = h.cursorKey == k && h.slot.cursor != nullptr;
    st = h.file->KeyAfter(&h.slot, static_cast<size_t>(k), h.current, at, &position);
  }
  h.cursorKey = -1;
  if (st != RM_STATUS_OK) return st;
  if (position == 0) return RM_STATUS_END_OF_FILE;
  st = CopyOut(h, position, data, length);
  if (st != RM_STATUS_OK && st != RM_STATUS_RECORD_TOO_LONG) return st;
  h.cursorKey = k;
  uint16_t kst = CopyKey(h, static_cast<size_t>(k), key, keyLength);
  return kst != RM_STATUS_OK ? kst : st;
}

uint16_t StepRead(Handle& h, bool first, void* data, uint32_t* length) {
  uint32_t next = first ? 1 : h.current + 1;
  if (next == 0 || next > h.file->recordCount()) return RM_STATUS_END_OF_FILE;
  h.cursorKey = -1;
  return CopyOut(h, next, data, length);
}

uint16_t GetPosition(Handle& h, void* data, uint32_t* length) {
  if (h.current == 0) return RM_STATUS_NO_CURRENT_RECORD;
  if (!data) return RM_STATUS_DATA_BUFFER_SHORT;
  PutU32(data, 0, h.current);
  if (length) *length = 4;
  return RM_STATUS_OK;
}

uint16_t GetDirect(Handle& h, void* data, uint32_t* length, uint8_t keyNumber) {
  uint32_t room = (data && length) ? *length : 0;
  if (keyNumber != kKeyPiece) {
    if (keyNumber != kKeyPhysical && KeyIndex(h, keyNumber) < 0)
      return RM_STATUS_INVALID_KEY_NUMBER;
    if (room < 4) return RM_STATUS_DATA_BUFFER_SHORT;
    uint32_t position = GetU32(data, 0);
    if (position == 0 || position > h.file->recordCount()) return RM_STATUS_INVALID_POSITION;
    h.cursorKey = -1;
    return CopyOut(h, position, data, length);
  }
  // A piece: the bytes after those already returned.
  if (room < RM_PIECE_DESCRIPTOR_SIZE) return RM_STATUS_DATA_BUFFER_SHORT;
  uint32_t position = GetU32(data, RM_PIECE_FIELD_POSITION);
  if (GetU32(data, RM_PIECE_FIELD_TAG) != RM_PIECE_TAG || GetU32(data, RM_PIECE_FIELD_COUNT) != 1 ||
      GetU32(data, RM_PIECE_FIELD_OFFSET) != 0)
    return RM_STATUS_BAD_DESCRIPTOR;
  uint32_t wanted = GetU32(data, RM_PIECE_FIELD_WANTED);
  if (position == 0 || position > h.file->recordCount()) return RM_STATUS_INVALID_POSITION;
  if (position != h.current) {
    h.current = position;
    h.returned = 0;
    h.cursorKey = -1;
  }
  uint32_t total = 0;
  uint16_t st = h.file->RecordLength(position, &total);
  if (st != RM_STATUS_OK) return st;
  uint32_t done = h.returned < total ? h.returned : total;
  uint32_t left = total - done;
  if (left == 0) {
    *length = 0;
    return RM_STATUS_NO_BYTES_LEFT;
  }
  uint32_t n = wanted < room ? wanted : room;
  if (n > left) n = left;
  st = h.file->ReadBytes(position, done, static_cast<uint8_t*>(data), n, &h.piece);
  if (st != RM_STATUS_OK) return st;
  h.returned = done + n;
  *length = n;
  return RM_STATUS_OK;
}

uint16_t Insert(Handle& h, const void* data, uint32_t* length) {
  uint32_t n = length ? *length : 0;
  if (!data && n) return RM_STATUS_DATA_BUFFER_SHORT;
  uint32_t position = 0;
  uint16_t st = h.file->Insert(static_cast<const uint8_t*>(data), n, &position);
  if (st == RM_STATUS_OK) {
    h.current = position;
    h.returned = 0;
    h.cursorKey = -1;
  }
  return st;
}

uint16_t Append(Handle& h, const void* data, const uint32_t* length) {
  uint32_t room = (data && length) ? *length : 0;
  if (room < RM_APPEND_DESCRIPTOR_SIZE) return RM_STATUS_DATA_BUFFER_SHORT;
  uint32_t count = GetU32(data, RM_APPEND_FIELD_LENGTH);
  if (GetU32(data, RM_APPEND_FIELD_TAG) != RM_APPEND_TAG ||
      GetU32(data, RM_APPEND_FIELD_COUNT) != 1 || GetU32(data, RM_APPEND_FIELD_OFFSET) != 0 ||
      count > room - RM_APPEND_DESCRIPTOR_SIZE)
    return RM_STATUS_BAD_DESCRIPTOR;
  if (h.current == 0) return RM_STATUS_NO_CURRENT_RECORD;
  return h.file->Append(h.current, static_cast<const uint8_t*>(data) + RM_APPEND_DESCRIPTOR_SIZE,
                        count);
}

uint16_t Stat(Handle& h, void* data, uint32_t* length) {
  if (!data || !length) return RM_STATUS_DATA_BUFFER_SHORT;
  // The distinct values of keys a bulk build has not built yet.
  uint16_t st = h.file->KeysForStat();
  if (st != RM_STATUS_OK) return st;
  size_t size = h.file->StatSize();
  size_t room = *length;
  h.file->Stat(static_cast<uint8_t*>(data), room);
  *length = static_cast<uint32_t>(size < room ? size : room);
  return size > room ? RM_STATUS_RECORD_TOO_LONG : RM_STATUS_OK;
}

uint16_t OnOpenFileLocked(uint16_t op, Handle* h, void* data, uint32_t* length, void* key,
                          uint8_t keyLength, uint8_t keyNumber) {
  switch (op) {
    case RM_OP_INSERT: return Insert(*h, data, length);
    case RM_OP_GET_NEXT: return KeyRead(*h, false, data, length, key, keyLength, keyNumber);
    case RM_OP_GET_FIRST: return KeyRead(*h, true, data, length, key, keyLength, keyNumber);
    case RM_OP_STAT: return Stat(*h, data, length);
    case RM_OP_GET_POSITION: return GetPosition(*h, data, length);
    case RM_OP_GET_DIRECT: return GetDirect(*h, data, length, keyNumber);
    case RM_OP_STEP_NEXT: return StepRead(*h, false, data, length);
    case RM_OP_STEP_FIRST: return StepRead(*h, true, data, length);
    case RM_OP_APPEND: return Append(*h, data, length);
    default: return RM_STATUS_INVALID_OPERATION;
  }
}

// Finds the block's handle and runs the operation holding its file's lock.
// Usually the file's lock is free: it is taken while the registry is still
// locked, and an open handle then stays alive without a reference of its
// own, because closing it needs that lock first. Otherwise the handle is
// held by a reference while waiting for the lock.
uint16_t OnOpenFile(uint16_t op, void* block, void* data, uint32_t* length, void* key,
                    uint8_t keyLength, uint8_t keyNumber) {
  if (!block || GetU32(block, kBlockMark) != kMark) return RM_STATUS_NOT_OPEN;
  uint32_t id = GetU32(block, kBlockId);
  if (GetU32(block, kBlockCheck) != CheckOf(id)) return RM_STATUS_NOT_OPEN;
  Registry& r = Reg();
  std::shared_ptr<Handle> held;
  {
    std::unique_lock<std::mutex> registryLock(r.mu);
    auto it = r.handles.find(id);
    if (it == r.handles.end()) return RM_STATUS_NOT_OPEN;
    Handle* h = it->second.get();
    if (h->file->mu.try_lock()) {
      std::unique_lock<std::mutex> fileLock(h->file->mu, std::adopt_lock);
      // Checked with both locks held: a handle seen closed may be freed as
      // soon as the registry is released.
      if (!h->open) return RM_STATUS_NOT_OPEN;
      registryLock.unlock();
      return OnOpenFileLocked(op, h, data, length, key, keyLength, keyNumber);
    }
    held = it->second;
  }
  std::lock_guard<std::mutex> g(held->file->mu);
  if (!held->open) return RM_STATUS_NOT_OPEN;
  return OnOpenFileLocked(op, held.get(), data, length, key, keyLength, keyNumber);
}

uint16_t Dispatch(uint16_t op, void* block, void* data, uint32_t* length, void* key,
                  uint8_t keyLength, uint8_t keyNumber) {
  switch (op) {
    case RM_OP_OPEN: return Open(block, data, length, key);
    case RM_OP_CLOSE: return Close(block);
    case RM_OP_CREATE: return Create(data, length, key, keyNumber, false);
    case RM_OP_CREATE_OWNED: return Create(data, length, key, keyNumber, true);
    case RM_OP_BUILD_IN_BULK: return BuildInBulk(key);
    case RM_OP_INSERT:
    case RM_OP_GET_NEXT:
    case RM_OP_GET_FIRST:
    case RM_OP_STAT:
    case RM_OP_GET_POSITION:
    case RM_OP_GET_DIRECT:
    case RM_OP_STEP_NEXT:
    case RM_OP_STEP_FIRST:
    case RM_OP_APPEND:
      return OnOpenFile(op, block, data, length, key, keyLength, keyNumber);
    default:
      return RM_STATUS_INVALID_OPERATION;
  }
}

uint16_t StopAll() {
  std::vector<std::shared_ptr<Handle>> all;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.mu);
    for (auto& e : r.handles) all.push_back(e.second);
  }
  uint16_t first = RM_STATUS_OK;
  for (auto& h : all) {
    uint16_t st = CloseHandle(h);
    if (first == RM_STATUS_OK && st != RM_STATUS_NOT_OPEN) first = st;
  }
  return first;
}

// When the engine unloads, what a host left open is written out. Only
// locks that are free are taken: at process exit another thread may have
// been stopped while holding one, and waiting for it would hang the exit.
struct FlushAtExit {
  ~FlushAtExit() {
    Registry& r = Reg();
    if (!r.mu.try_lock()) return;
    for (auto& e : r.handles) {
      DataFile& f = *e.second->file;
      if (!f.mu.try_lock()) continue;
      if (e.second->open) f.Flush();
      f.mu.unlock();
    }
    r.mu.unlock();
  }
} g_flushAtExit;

}  // namespace

size_t OpenHandleCount() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.mu);
  return r.handles.size();
}

size_t OpenFileCount() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.mu);
  return r.files.size();
}

}  // namespace rm

extern "C" {

uint16_t RM_API RmCall(uint16_t operation, void* positionBlock, void* dataBuffer,
                       uint32_t* dataLength, void* keyBuffer, uint8_t keyLength,
                       uint8_t keyNumber) {
  try {
    return rm::Dispatch(operation, positionBlock, dataBuffer, dataLength, keyBuffer, keyLength,
                        keyNumber);
  } catch (const std::bad_alloc&) {
    return RM_STATUS_OUT_OF_MEMORY;
  } catch (...) {
    return RM_STATUS_IO_ERROR;
  }
}

uint32_t RM_API RmCall2(void) { return 0x0100; }

uint16_t RM_API RmCall3(void) {
  try {
    return rm::StopAll();
  } catch (...) {
    return RM_STATUS_IO_ERROR;
  }
}

}  // extern "C"
