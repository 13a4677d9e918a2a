// The in-memory data file: load and replay, insert, append, stat, create.
//
// Torn tails: open reads the log entry by entry. An entry whose header or
// payload runs past the end of the file, or whose checksum fails while it
// is the last one (or only zero bytes follow from its start), is the torn
// tail of a write that did not complete: it and everything after it are
// dropped and, when the file is writable, cut off. A checksum failure with
// further data behind it, or a well-formed entry that makes no sense, is
// damage: the open is refused and the file left untouched.
#include "engine/data_file.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/checksum.h"
#include "engine/engine_os.h"
#include "engine/rm_status.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace rm {

using kdx::GetU32;
using kdx::PutU32;

namespace {
constexpr size_t kChunkSize = 2 << 20;
constexpr uint32_t kArenaLimit = 64 * 1024;  // longer records get their own block
constexpr uint32_t kMaxRecords = 0xFFFFFFFEu;

uint32_t Crc32Of(const uint8_t* head, const std::vector<uint8_t>& payload) {
  uint32_t crc = Crc32(0, head + kEntryLength, kEntryHeaderSize - kEntryLength);
  return payload.empty() ? crc : Crc32(crc, payload.data(), payload.size());
}
}  // namespace

RecordTable::~RecordTable() { FreeLarge(items_, capacity_ * sizeof(Record)); }

bool RecordTable::Grow() {
  if (size_ < capacity_) return true;
  size_t capacity = capacity_ ? capacity_ * 2 : 65536;
  Record* items = static_cast<Record*>(AllocateLarge(capacity * sizeof(Record)));
  if (!items) return false;
  if (size_) std::memcpy(items, items_, size_ * sizeof(Record));
  FreeLarge(items_, capacity_ * sizeof(Record));
  items_ = items;
  capacity_ = capacity;
  return true;
}

DataFile::~DataFile() {
  for (Record& r : records_)
    if (r.capacity) std::free(r.data);
  for (uint8_t* c : chunks_) FreeLarge(c, kChunkSize);
  if (file_ != kdx::kNoFile) kdx::FileClose(file_);
}

uint8_t* DataFile::Allocate(uint32_t n, uint32_t* capacity) {
  if (n > kArenaLimit) {
    *capacity = n;
    return static_cast<uint8_t*>(std::malloc(n));
  }
  *capacity = 0;
  if (chunkLeft_ < n) {
    chunks_.reserve(chunks_.size() + 1);
    uint8_t* c = static_cast<uint8_t*>(AllocateLarge(kChunkSize));
    if (!c) return nullptr;
    chunks_.push_back(c);
    chunkFree_ = c;
    chunkLeft_ = kChunkSize;
  }
  uint8_t* p = chunkFree_;
  chunkFree_ += n;
  chunkLeft_ -= n;
  return p;
}

uint16_t DataFile::AddRecord(const uint8_t* data, uint32_t n, bool replaying,
                             uint32_t* position) {
  if (!replaying) {
    if (readOnly_) return RM_STATUS_READ_ONLY;
    if (log_.failed()) return RM_STATUS_IO_ERROR;
  }
  if (n > kMaxRecordLength) return RM_STATUS_RECORD_LIMIT;
  if (layout_.variable ? n < layout_.recordLength : n != layout_.recordLength)
    return RM_STATUS_INVALID_RECORD_LENGTH;
  if (records_.size() >= kMaxRecords) return RM_STATUS_RECORD_LIMIT;
  uint32_t pos = static_cast<uint32_t>(records_.size() + 1);

  // Every key first: normalised value, null or not, insert place, duplicate.
  for (size_t k = 0; k < layout_.keys.size(); ++k) {
    const Key& key = layout_.keys[k];
    KeyTree& t = *trees_[k];
    t.Reserve(pos);
    NormalizeKey(layout_, key, data, t.KeySlot(pos));
    nullKey_[k] = KeyIsNull(layout_, key, data);
    if (nullKey_[k]) continue;
    t.Locate(pos, &loci_[k]);
    precededEqual_[k] = t.PrecedingKeyEqual(loci_[k], pos);
    if (!replaying && precededEqual_[k] && !key.duplicates) return RM_STATUS_DUPLICATE_KEY;
  }
  if (!records_.Grow()) return RM_STATUS_OUT_OF_MEMORY;
  uint32_t capacity = 0;
  uint8_t* copy = Allocate(n, &capacity);
  if (!copy && n) return RM_STATUS_OUT_OF_MEMORY;
  if (n) std::memcpy(copy, data, n);
  if (!replaying) {
    uint16_t st = log_.Write(kEntryInsert, 0, data, n);
    if (st != RM_STATUS_OK) {
      if (capacity) std::free(copy);
      return st;
    }
  }
  Record r;
  r.data = copy;
  r.length = n;
  r.capacity = capacity;
  records_.PushBack(r);
  for (size_t k = 0; k < layout_.keys.size(); ++k) {
    if (nullKey_[k]) continue;
    if (!precededEqual_[k]) ++distinct_[k];
    trees_[k]->InsertAt(&loci_[k], pos);
  }
  *position = pos;
  return RM_STATUS_OK;
}

uint16_t DataFile::GrowRecord(uint32_t position, const uint8_t* data, uint32_t n,
                              bool replaying) {
  if (position == 0 || position > records_.size()) return RM_STATUS_INVALID_POSITION;
  if (!layout_.variable) return RM_STATUS_INVALID_RECORD_LENGTH;
  if (!replaying) {
    if (readOnly_) return RM_STATUS_READ_ONLY;
    if (log_.failed()) return RM_STATUS_IO_ERROR;
  }
  Record& r = records_[position - 1];
  if (static_cast<uint64_t>(r.length) + n > kMaxRecordLength) return RM_STATUS_RECORD_LIMIT;
  if (n == 0) return RM_STATUS_OK;
  uint32_t length = r.length + n;
  uint8_t* moved = nullptr;
  uint32_t capacity = r.capacity;
  if (r.capacity < length) {
    uint64_t want = static_cast<uint64_t>(r.length) * 2;
    if (want > kMaxRecordLength) want = kMaxRecordLength;
    capacity = want > length ? static_cast<uint32_t>(want) : length;
    moved = static_cast<uint8_t*>(std::malloc(capacity));
    if (!moved) return RM_STATUS_OUT_OF_MEMORY;
    std::memcpy(moved, r.data, r.length);
  }
  if (!replaying) {
    uint16_t st = log_.Write(kEntryAppend, position, data, n);
    if (st != RM_STATUS_OK) {
      std::free(moved);
      return st;
    }
  }
  if (moved) {
    if (r.capacity) std::free(r.data);
    r.data = moved;
    r.capacity = capacity;
  }
  std::memcpy(r.data + r.length, data, n);
  r.length = length;
  return RM_STATUS_OK;
}

uint16_t DataFile::Insert(const uint8_t* data, uint32_t n, uint32_t* position) {
  try {
    return AddRecord(data, n, false, position);
  } catch (const std::bad_alloc&) {
    return RM_STATUS_OUT_OF_MEMORY;
  }
}

uint16_t DataFile::Append(uint32_t position, const uint8_t* data, uint32_t n) {
  return GrowRecord(position, data, n, false);
}

uint16_t DataFile::Replay(int64_t start, int64_t size) {
  LogReader r(file_, start, size);
  if (!r.ok()) return RM_STATUS_IO_ERROR;
  std::vector<uint8_t> payload;
  int64_t good = start;
  while (r.remaining() > 0) {
    bool torn = false;
    uint8_t head[kEntryHeaderSize];
    uint32_t n = 0;
    if (r.remaining() < static_cast<int64_t>(kEntryHeaderSize)) {
      torn = true;
    } else {
      if (!r.Read(head, sizeof head)) return RM_STATUS_IO_ERROR;
      n = GetU32(head, kEntryLength);
      if (n > kMaxPayload || static_cast<int64_t>(n) > r.remaining()) torn = true;
    }
    if (!torn) {
      payload.resize(n);
      if (n && !r.Read(payload.data(), n)) return RM_STATUS_IO_ERROR;
      uint32_t crc = Crc32Of(head, payload);
      if (crc != GetU32(head, kEntryCrc)) {
        if (r.remaining() > 0) {
          LogReader z(file_, good, size);
          if (!z.ok()) return RM_STATUS_IO_ERROR;
          if (!z.RestIsZero()) return RM_STATUS_FILE_DAMAGED;
        }
        torn = true;
      }
    }
    if (torn) break;
    uint8_t type = head[kEntryType];
    uint16_t st;
    if (type == kEntryInsert) {
      uint32_t pos;
      st = AddRecord(payload.data(), n, true, &pos);
    } else if (type == kEntryAppend && n >= 4) {
      st = GrowRecord(GetU32(payload.data(), 0), payload.data() + 4, n - 4, true);
    } else {
      st = RM_STATUS_FILE_DAMAGED;
    }
    if (st == RM_STATUS_OUT_OF_MEMORY) return st;
    if (st != RM_STATUS_OK) return RM_STATUS_FILE_DAMAGED;
    good = r.offset();
  }
  if (good < size && !readOnly_ && !FileTruncate(file_, good)) return RM_STATUS_IO_ERROR;
  if (!kdx::FileSeek(file_, good, kdx::SeekFrom::kStart, nullptr)) return RM_STATUS_IO_ERROR;
  return RM_STATUS_OK;
}

uint16_t DataFile::Load(const char* path) {
  file_ = kdx::FileOpen(path, kdx::FileMode::kReadWrite);
  if (file_ == kdx::kNoFile) {
    file_ = kdx::FileOpen(path, kdx::FileMode::kRead);
    readOnly_ = true;
  }
  if (file_ == kdx::kNoFile) return RM_STATUS_FILE_NOT_FOUND;
  // Another process with the file open would write over this one's log.
  if (!FileTryLock(file_, !readOnly_)) return RM_STATUS_FILE_IN_USE;
  int64_t size = 0;
  if (!kdx::FileSize(file_, &size)) return RM_STATUS_IO_ERROR;
  std::vector<uint8_t> stored;
  int64_t end = 0;
  uint16_t st = DecodeHeader(file_, size, &stored, &seal_, &end);
  if (st != RM_STATUS_OK) return st;
  if (ParseLayout(stored.data(), stored.size(), &layout_) != RM_STATUS_OK)
    return RM_STATUS_FILE_DAMAGED;
  try {
    size_t keys = layout_.keys.size();
    for (const Key& k : layout_.keys) trees_.push_back(std::make_unique<KeyTree>(k.length));
    distinct_.assign(keys, 0);
    loci_.resize(keys);
    nullKey_.assign(keys, 0);
    precededEqual_.assign(keys, 0);
    st = Replay(end, size);
    if (st != RM_STATUS_OK) return st;
    log_.Attach(file_);
  } catch (const std::bad_alloc&) {
    return RM_STATUS_OUT_OF_MEMORY;
  }
  return RM_STATUS_OK;
}

uint16_t DataFile::Flush() { return log_.Flush(); }

uint16_t DataFile::Shut() {
  uint16_t st = RM_STATUS_OK;
  if (file_ == kdx::kNoFile) return st;
  if (!readOnly_) {
    st = log_.Flush();
    if (!kdx::FileSync(file_) && st == RM_STATUS_OK) st = RM_STATUS_IO_ERROR;
  }
  if (!kdx::FileClose(file_) && st == RM_STATUS_OK) st = RM_STATUS_IO_ERROR;
  file_ = kdx::kNoFile;
  return st;
}

void DataFile::Stat(uint8_t* out, size_t room) const {
  std::vector<uint8_t> s = layout_.stored;
  PutU32(s.data(), KDX_FS_RECORD_COUNT, recordCount());
  for (size_t k = 0; k < layout_.keys.size(); ++k) {
    const Key& key = layout_.keys[k];
    for (size_t i = 0; i < key.segmentCount; ++i)
      PutU32(s.data(), kFileSpecSize + kSegmentSize * (key.firstSegment + i) + KDX_SS_UNIQUE_COUNT,
             distinct_[k]);
  }
  std::memcpy(out, s.data(), room < s.size() ? room : s.size());
}

uint16_t CreateDataFile(const char* path, const uint8_t* layout, size_t length,
                        const uint8_t* owner, size_t ownerLength, bool replace) {
  Layout parsed;
  uint16_t st = ParseLayout(layout, length, &parsed);
  if (st != RM_STATUS_OK) return st;
  if (ownerLength > kMaxOwnerName) return RM_STATUS_INVALID_OWNER;
  kdx::FileHandle old = kdx::FileOpen(path, kdx::FileMode::kRead);
  if (old != kdx::kNoFile) {
    // Never replace a file another process has open.
    bool free = FileTryLock(old, true);
    kdx::FileClose(old);
    if (!replace) return RM_STATUS_FILE_EXISTS;
    if (!free) return RM_STATUS_FILE_IN_USE;
  }
  OwnerSeal seal;
  if (ownerLength > 0 && !SealOwner(owner, ownerLength, &seal)) return RM_STATUS_IO_ERROR;
  std::vector<uint8_t> header = EncodeHeader(parsed.stored, seal);
  std::string temp = std::string(path) + ".rmnew";
  kdx::FileHandle f = kdx::FileOpen(temp.c_str(), kdx::FileMode::kCreateWrite);
  if (f == kdx::kNoFile) return RM_STATUS_FILE_NOT_FOUND;
  bool ok = kdx::FileWrite(f, header.data(), header.size()) && kdx::FileSync(f);
  ok = kdx::FileClose(f) && ok;
  if (!ok || !kdx::FileRename(temp.c_str(), path)) {
    kdx::FileRemove(temp.c_str());
    return RM_STATUS_IO_ERROR;
  }
  return RM_STATUS_OK;
}

}  // namespace rm
