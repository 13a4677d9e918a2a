// One data file as the process holds it while it is open: the layout, every
// record's bytes in memory (the log on disk is the durable copy), one
// KeyTree per key with its count of distinct values, and the log writer.
// Shared by every position block open on the file; the caller holds `mu`
// around every member call.
#ifndef RM_ENGINE_DATA_FILE_H_
#define RM_ENGINE_DATA_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/file_format.h"
#include "engine/key_tree.h"
#include "engine/layout.h"
#include "engine/owner.h"
#include "frame/platform.h"

namespace rm {

// Asks the processor to bring a cache line in. An instruction of its own
// the compiler keeps (it may drop a builtin prefetch whose address it
// loaded itself).
inline void PrefetchLine(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

struct Record {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;  // 0: the bytes sit in an arena chunk
};

// The records by position, in one large block that doubles as it fills.
class RecordTable {
 public:
  RecordTable() = default;
  ~RecordTable();
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Record& operator[](size_t i) { return items_[i]; }
  const Record& operator[](size_t i) const { return items_[i]; }
  Record* begin() { return items_; }
  Record* end() { return items_ + size_; }
  // Room for one more; false when memory is short.
  bool Grow();
  void PushBack(const Record& r) { items_[size_++] = r; }

 private:
  Record* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class DataFile {
 public:
  DataFile() = default;
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens the file at `path` and replays its log. Returns 0,
  // RM_STATUS_FILE_NOT_FOUND, RM_STATUS_FILE_DAMAGED, RM_STATUS_IO_ERROR.
  uint16_t Load(const char* path);

  // Adds a record (it gets the next position). Returns 0,
  // RM_STATUS_DUPLICATE_KEY, RM_STATUS_INVALID_RECORD_LENGTH,
  // RM_STATUS_RECORD_LIMIT, RM_STATUS_READ_ONLY, RM_STATUS_IO_ERROR.
  uint16_t Insert(const uint8_t* data, uint32_t n, uint32_t* position);
  // Adds bytes at the end of an existing record of a variable-length file.
  uint16_t Append(uint32_t position, const uint8_t* data, uint32_t n);

  // Writes buffered log entries to the file.
  uint16_t Flush();
  // Flushes, syncs and closes the file; the object is unusable afterwards.
  uint16_t Shut();

  // The statistics buffer: its size, and its first `room` bytes into `out`.
  size_t StatSize() const { return layout_.stored.size(); }
  void Stat(uint8_t* out, size_t room) const;

  const Layout& layout() const { return layout_; }
  const OwnerSeal& seal() const { return seal_; }
  uint32_t recordCount() const { return static_cast<uint32_t>(records_.size()); }
  const Record& record(uint32_t position) const { return records_[position - 1]; }
  // Hints that a record's entry, or its bytes, will be read soon.
  void PrefetchEntry(uint32_t position) const { PrefetchLine(&records_[position - 1]); }
  void PrefetchBytes(uint32_t position) const {
    const Record& r = records_[position - 1];
    if (r.length == 0) return;
    PrefetchLine(r.data);
    if (r.length > 64) PrefetchLine(r.data + 64);
    if (r.length > 1) PrefetchLine(r.data + (r.length < 192 ? r.length - 1 : 128));
  }
  KeyTree& tree(size_t key) { return *trees_[key]; }

  // Registry state, guarded by the registry's lock.
  std::mutex mu;
  std::string identity;
  int refs = 0;
  bool ready = false;          // loaded (or failed: loadStatus)
  uint16_t loadStatus = 0;     // what a waiter gets when the load failed
  bool placeholder = false;    // stands for a file being created
  bool closing = false;        // the last reference is gone; being closed

 private:
  uint16_t AddRecord(const uint8_t* data, uint32_t n, bool replaying, uint32_t* position);
  uint16_t GrowRecord(uint32_t position, const uint8_t* data, uint32_t n, bool replaying);
  uint8_t* Allocate(uint32_t n, uint32_t* capacity);
  uint16_t Replay(int64_t start, int64_t size);

  Layout layout_;
  OwnerSeal seal_;
  RecordTable records_;
  std::vector<std::unique_ptr<KeyTree>> trees_;
  std::vector<uint32_t> distinct_;
  std::vector<KeyTree::Locus> loci_;
  std::vector<uint8_t> nullKey_, precededEqual_;
  std::vector<uint8_t*> chunks_;
  uint8_t* chunkFree_ = nullptr;
  size_t chunkLeft_ = 0;
  kdx::FileHandle file_ = kdx::kNoFile;
  bool readOnly_ = false;
  LogWriter log_;
};

// Writes a new, empty data file (replacing a closed one when `replace`,
// else refusing an existing one with RM_STATUS_FILE_EXISTS). The layout
// is parsed and checked first; the file is written beside its final name
// and renamed into place, so a failed create leaves any old file intact.
uint16_t CreateDataFile(const char* path, const uint8_t* layout, size_t length,
                        const uint8_t* owner, size_t ownerLength, bool replace);

}  // namespace rm

#endif  // RM_ENGINE_DATA_FILE_H_
