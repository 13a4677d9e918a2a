// The scriptable test engine: an in-memory model of data files behind the
// record manager's call entry, with a call log and scripted outcomes.
#include "fake_engine.h"

#include <algorithm>
#include <cstring>

#include "frame/bytes.h"
#include "frame/tracker.h"
#include "kdxut32.h"
#include "transfer/piece.h"

namespace kdx {

namespace {

// Answers record manager calls from in-memory files, so tests run against known data and can check
// what was sent. Entry is the one way in: it finds the live engine through this pointer, notes the
// call's inputs, looks for a scripted override, runs Model unless the override says not to, then
// logs the result. Model ties a caller's position block to an entry in the table of opens by a tag
// and an id written at open. That entry holds the current record, the bytes already handed out and
// the key cursor, which the later read, insert and append calls depend on.
FakeEngine* g_engine = nullptr;

constexpr uint32_t kBlockTag = 0x46414B45;  // marks a position block the model opened
constexpr uint32_t kPositionBase = 0x1000;
constexpr uint32_t kPositionStep = 0x10;

// Inverse of FakePosition: 0x1020 gives index 2, while 0x1008 falls between steps and is refused.
// The lower bound is tested first because the unsigned subtraction would wrap.
bool IndexOfPosition(uint32_t pos, size_t count, size_t* index) {
  if (pos < kPositionBase || (pos - kPositionBase) % kPositionStep != 0) return false;
  size_t i = (pos - kPositionBase) / kPositionStep;
  if (i >= count) return false;
  *index = i;
  return true;
}

}  // namespace

Bytes FakeStat(uint8_t version, uint8_t keys, uint8_t firstKey) {
  Bytes b(KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE, 0);
  PutU8(b.data(), KDX_FS_FILE_VERSION, version);
  PutU8(b.data(), KDX_FS_KEY_COUNT, keys);
  // The first segment's spec directly follows the file spec, hence the added offset.
  PutU8(b.data(), KDX_FILE_SPEC_SIZE + KDX_SS_KEY_NUMBER, firstKey);
  return b;
}

uint32_t FakePosition(size_t index) {
  return kPositionBase + static_cast<uint32_t>(index) * kPositionStep;
}

// Entry is static and has no object of its own, so one engine at a time receives the calls.
FakeEngine::FakeEngine() {
  g_engine = this;
  SetRecordManagerEntry(&FakeEngine::Entry);
}

FakeEngine::~FakeEngine() {
  // Uninstalled before the pointer is cleared, since Entry dereferences it without a check.
  SetRecordManagerEntry(nullptr);
  g_engine = nullptr;
}

// The reference stays valid as more files are added. A path added twice is not merged; Find
// returns the earlier one.
FakeFile& FakeEngine::AddFile(const std::string& path) {
  files_.emplace_back();
  files_.back().path = path;
  return files_.back();
}

FakeFile* FakeEngine::Find(const std::string& path) {
  for (FakeFile& f : files_)
    if (f.path == path) return &f;
  return nullptr;
}

std::vector<uint16_t> FakeEngine::Ops() const {
  std::vector<uint16_t> ops;
  for (const FakeCall& c : calls_) ops.push_back(c.op);
  return ops;
}

std::vector<FakeCall> FakeEngine::CallsOf(uint16_t op) const {
  std::vector<FakeCall> out;
  for (const FakeCall& c : calls_)
    if (c.op == op) out.push_back(c);
  return out;
}

// Gives null for a block that was never opened or is already closed. The caller's block must have
// at least 8 readable bytes.
FakeEngine::Open* FakeEngine::OpenOf(void* pb) {
  if (pb == nullptr || GetU32(pb, 0) != kBlockTag) return nullptr;
  auto it = opens_.find(GetU32(pb, 4));
  return it == opens_.end() ? nullptr : &it->second;
}

uint16_t RM_API FakeEngine::Entry(uint16_t op, void* pb, void* data, uint32_t* length, void* key,
                                  uint8_t keyLength, uint8_t keyNumber) {
  FakeEngine& e = *g_engine;
  // Inputs are copied before the model runs, because it overwrites the data buffer and the length
  // in place.
  FakeCall call{};
  call.op = op;
  call.keyNumber = keyNumber;
  call.keyLength = keyLength;
  call.lengthIn = length ? *length : 0;
  call.data = data;
  call.dataNull = data == nullptr;
  call.keyNull = key == nullptr;
  if (data != nullptr) {
    size_t n = std::min<size_t>(call.lengthIn, 32);
    call.dataHead.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
  }
  if (key != nullptr) {
    const char* k = static_cast<const char*>(key);
    call.key.assign(k, strnlen(k, 64));
  }
  call.trackerInUse = TrackerSnapshot().inUse;
  // Looked up before the model, since a close wipes the block. An open has no path yet at this
  // point and gets it from the model below.
  if (Open* o = e.OpenOf(pb)) call.file = o->path;

  // Counted per operation, overridden or not, so nth = 3 means the third call of that operation
  // since the engine was built.
  int nth = ++e.counts_[op];
  const FakeOverride* hit = nullptr;
  for (const FakeOverride& o : e.overrides_)
    if (o.op == op && (o.nth == 0 || o.nth == nth)) hit = &o;

  // Stands in for a null length pointer, so the model can always read and write a length.
  uint32_t scratch = call.lengthIn;
  uint32_t* len = length ? length : &scratch;
  uint16_t status;
  if (hit != nullptr && !hit->runModel) {
    status = hit->status;
  } else {
    std::string file;
    status = e.Model(op, pb, static_cast<uint8_t*>(data), len, key, keyNumber, &file);
    if (call.file.empty()) call.file = file;
    if (hit != nullptr) status = hit->status;
  }
  // Applied after the model, so the bytes copied still follow the caller's length and just the
  // reported number changes.
  if (hit != nullptr && hit->length >= 0) *len = static_cast<uint32_t>(hit->length);
  call.lengthOut = *len;
  call.status = status;
  e.calls_.push_back(call);
  if (e.onCall) e.onCall(e.calls_.back());
  return status;
}

uint16_t FakeEngine::Deliver(Open& o, FakeFile& f, size_t index, uint8_t* data, uint32_t* length) {
  const Bytes& r = f.records[index];
  size_t n = std::min<size_t>(r.size(), *length);
  if (n > 0) std::memcpy(data, r.data(), n);
  // A record cut short still becomes current, and the count kept here is where a piece read
  // continues.
  o.current = static_cast<long>(index);
  o.returned = n;
  *length = static_cast<uint32_t>(n);
  return n < r.size() ? RM_STATUS_RECORD_TOO_LONG : RM_STATUS_OK;
}

uint16_t FakeEngine::Model(uint16_t op, void* pb, uint8_t* data, uint32_t* length, void* key,
                           uint8_t keyNumber, std::string* file) {
  if (op == RM_OP_OPEN) {
    FakeFile* f = key ? Find(static_cast<const char*>(key)) : nullptr;
    if (f == nullptr) return RM_STATUS_FILE_NOT_FOUND;
    std::string owner;
    if (data != nullptr) {
      const char* name = reinterpret_cast<const char*>(data);
      owner.assign(name, strnlen(name, std::min<size_t>(*length, RM_OWNER_AREA_SIZE)));
    }
    // The match is exact: a name given for a file without an owner is refused too.
    if (owner != f->owner) return RM_STATUS_OWNER_MISMATCH;
    // Each open gets a fresh id, so two opens of one file keep separate current records and
    // cursors.
    uint32_t id = nextId_++;
    opens_[id].path = f->path;
    PutU32(pb, 0, kBlockTag);
    PutU32(pb, 4, id);
    *file = f->path;
    return RM_STATUS_OK;
  }
  if (op == RM_OP_CREATE) {
    const char* path = static_cast<const char*>(key);
    FakeFile* f = Find(path);
    if (f == nullptr) f = &AddFile(path);
    f->records.clear();
    f->stat.assign(data, data + *length);
    return RM_STATUS_OK;
  }

  Open* o = OpenOf(pb);
  if (o == nullptr) return RM_STATUS_NOT_OPEN;
  // Find cannot fail here: the path was copied from a listed file at open, and files are never
  // removed.
  FakeFile& f = *Find(o->path);
  // Key numbers arrive as bytes; the signed view turns 254 back into -2.
  int8_t kn = static_cast<int8_t>(keyNumber);

  switch (op) {
    case RM_OP_CLOSE:
      opens_.erase(GetU32(pb, 4));
      std::memset(pb, 0, 8);
      return RM_STATUS_OK;

    case RM_OP_STAT: {
      Bytes stat = f.stat;
      if (stat.empty()) {
        stat.assign(KDX_FILE_SPEC_SIZE, 0);
        PutU8(stat.data(), KDX_FS_FILE_VERSION, 0x60);
        PutU32(stat.data(), KDX_FS_RECORD_COUNT, static_cast<uint32_t>(f.records.size()));
      }
      size_t n = std::min<size_t>(stat.size(), *length);
      std::memcpy(data, stat.data(), n);
      *length = static_cast<uint32_t>(n);
      return RM_STATUS_OK;
    }

    case RM_OP_STEP_FIRST:
    case RM_OP_STEP_NEXT: {
      // A step to the next record with none current yields the first one.
      size_t next = op == RM_OP_STEP_FIRST ? 0 : static_cast<size_t>(o->current + 1);
      if (next >= f.records.size()) return RM_STATUS_END_OF_FILE;
      return Deliver(*o, f, next, data, length);
    }

    case RM_OP_GET_FIRST:
    case RM_OP_GET_NEXT: {
      if (kn < 0 || kn >= f.keyCount) return RM_STATUS_OTHER_INVALID_KEY_NUMBER;
      std::vector<size_t> order;
      auto it = f.keyOrder.find(kn);
      if (it != f.keyOrder.end()) {
        order = it->second;
      } else {
        for (size_t i = 0; i < f.records.size(); ++i) order.push_back(i);
      }
      if (op == RM_OP_GET_FIRST) {
        o->key = kn;
        o->cursor = 0;
      } else {
        // The cursor belongs to the key that GET_FIRST chose, so changing keys midway, or starting
        // with GET_NEXT, finds no current record.
        if (o->key != kn) return RM_STATUS_NO_CURRENT_RECORD;
        ++o->cursor;
      }
      if (o->cursor >= order.size()) return RM_STATUS_END_OF_FILE;
      return Deliver(*o, f, order[o->cursor], data, length);
    }

    case RM_OP_GET_POSITION:
      if (o->current < 0) return RM_STATUS_NO_CURRENT_RECORD;
      PutU32(data, 0, FakePosition(static_cast<size_t>(o->current)));
      *length = 4;
      return RM_STATUS_OK;

    case RM_OP_GET_DIRECT: {
      size_t index;
      if (!IndexOfPosition(GetU32(data, 0), f.records.size(), &index))
        return RM_STATUS_INVALID_POSITION;
      if (kn != -2) return Deliver(*o, f, index, data, length);
      // A piece: the next bytes of the record after those handed out.
      if (!f.pieceReads) return f.pieceRefusal;
      if (GetU32(data, RM_PIECE_FIELD_TAG) != RM_PIECE_TAG) return RM_STATUS_INVALID_OPERATION;
      uint32_t wanted = GetU32(data, RM_PIECE_FIELD_WANTED);
      // With a 100-byte record and a 40-byte first read, a piece of 50 starts at 40, the next gets
      // the last 10, and one more reports no bytes left. Moving to another record starts at 0.
      size_t from = o->current == static_cast<long>(index) ? o->returned : 0;
      const Bytes& r = f.records[index];
      o->current = static_cast<long>(index);
      size_t n = std::min<size_t>({r.size() - from, wanted, *length});
      *length = static_cast<uint32_t>(n);
      if (n == 0) {
        o->returned = r.size();
        return RM_STATUS_NO_BYTES_LEFT;
      }
      std::memcpy(data, r.data() + from, n);
      o->returned = from + n;
      return RM_STATUS_OK;
    }

    case RM_OP_INSERT: {
      Bytes r(data, data + *length);
      // Records shorter than the unique prefix are never compared.
      if (f.uniqueLength > 0) {
        for (const Bytes& other : f.records)
          if (other.size() >= f.uniqueLength && r.size() >= f.uniqueLength &&
              std::equal(r.begin(), r.begin() + static_cast<long>(f.uniqueLength), other.begin()))
            return RM_STATUS_DUPLICATE_KEY;
      }
      f.records.push_back(r);
      o->current = static_cast<long>(f.records.size() - 1);
      o->returned = r.size();
      return RM_STATUS_OK;
    }

    case RM_OP_APPEND: {
      if (o->current < 0) return RM_STATUS_NO_CURRENT_RECORD;
      if (*length < RM_APPEND_DESCRIPTOR_SIZE || GetU32(data, RM_APPEND_FIELD_TAG) != RM_APPEND_TAG)
        return RM_STATUS_INVALID_OPERATION;
      uint32_t n = GetU32(data, RM_APPEND_FIELD_LENGTH);
      // Subtracting is safe from wrapping because the length was checked above; adding to n could
      // overflow.
      if (n > *length - RM_APPEND_DESCRIPTOR_SIZE) return RM_STATUS_INVALID_OPERATION;
      Bytes& r = f.records[static_cast<size_t>(o->current)];
      r.insert(r.end(), data + 20, data + 20 + n);
      return RM_STATUS_OK;
    }

    default:
      return RM_STATUS_INVALID_OPERATION;
  }
}

}  // namespace kdx
