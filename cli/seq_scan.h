// A light walk over a sequential file's record entries, for kdxutil's load
// display: it follows the load's record count and tells how far into the
// file that many records reach, reading only the length prefixes. It reads
// the file in large blocks and steps over record bytes inside a block
// without a seek, so the walk costs little beside the load.
#ifndef KDX_CLI_SEQ_SCAN_H_
#define KDX_CLI_SEQ_SCAN_H_

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kdxutil {

class SeqScan {
 public:
  ~SeqScan();
  // False when the file cannot be opened; the display then counts records.
  bool Open(const char* path);
  uint64_t size() const { return size_; }
  // The offset after the first `records` entries (as far as they are well
  // formed); never moves back.
  uint64_t OffsetAfter(uint32_t records);

 private:
  // The byte at pos_ (EOF at the end or on an error), moving pos_ past it.
  int NextByte();

  std::FILE* file_ = nullptr;
  std::vector<uint8_t> block_;
  uint64_t blockStart_ = 0;  // file offset of block_[0]
  size_t blockLength_ = 0;
  uint64_t pos_ = 0;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  uint32_t records_ = 0;
  bool stopped_ = false;
};

}  // namespace kdxutil

#endif  // KDX_CLI_SEQ_SCAN_H_
