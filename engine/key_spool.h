// A key's entries gathered for a bulk build (data_file_bulk.cpp): fixed-size
// entries (the normalised value, then the big-endian position, so that byte
// order is the key database's order) held in memory up to a bound, and
// sorted runs of them in temporary files beside the data file beyond it.
// The merge hands them on in order, for appends. Run files are removed as
// soon as they are made where the system allows it (POSIX: a kill leaves
// none), else when the spool is dropped.
#ifndef RM_ENGINE_KEY_SPOOL_H_
#define RM_ENGINE_KEY_SPOOL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/platform.h"

namespace rm {

class KeySpool {
 public:
  KeySpool() = default;
  ~KeySpool() { Drop(); }
  KeySpool(const KeySpool&) = delete;
  KeySpool& operator=(const KeySpool&) = delete;

  // Entries of `valueSize` bytes of value; run files named from `base`.
  void Init(size_t valueSize, const std::string& base);
  size_t entrySize() const { return entry_; }
  // Room for one more entry, so that Add allocates nothing; false when
  // the memory cannot be had.
  bool Reserve();
  void Add(const uint8_t* value, uint32_t position);
  size_t memoryBytes() const { return mem_.size(); }
  // Entries held, in memory and in runs.
  uint64_t entries() const;
  size_t runs() const { return runs_.size(); }
  // What is held in memory, to give back what an undone batch added.
  size_t mark() const { return mem_.size(); }
  void Truncate(size_t mark) { mem_.resize(mark < mem_.size() ? mark : mem_.size()); }
  // Sorts the entries in memory and writes them as a run; 0 or an RM status.
  uint16_t Spill();
  // Every run and entry gone, run files closed and removed.
  void Drop();

  // The merge: StartMerge, then Next until it gives false (*st 0 at the
  // end, else why it stopped).
  uint16_t StartMerge();
  bool Next(const uint8_t** entry, uint16_t* st);

 private:
  struct Run {
    kdx::FileHandle file = kdx::kNoFile;
    std::string path;
    bool removed = false;
    uint64_t entries = 0;
    // Merge state: a window of the run read ahead.
    std::vector<uint8_t> buffer;
    size_t at = 0, end = 0;
    uint64_t left = 0;
  };
  void SortMemory();
  bool Fill(Run* r, uint16_t* st);
  const uint8_t* Head(size_t source) const;

  size_t entry_ = 0;
  std::string base_;
  std::vector<uint8_t> mem_;
  std::vector<uint32_t> order_;  // memory entries in sorted order
  std::vector<Run> runs_;
  // The merge: sources are the runs, then memory (index runs_.size()).
  std::vector<size_t> heap_;
  size_t memNext_ = 0;
};

}  // namespace rm

#endif  // RM_ENGINE_KEY_SPOOL_H_
