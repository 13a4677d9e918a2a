// A light walk over a sequential file's record entries, for kdxutil's load
// display: it follows the load's record count and tells how far into the
// file that many records reach, reading only the length prefixes.
#ifndef KDX_CLI_SEQ_SCAN_H_
#define KDX_CLI_SEQ_SCAN_H_

#include <cstdint>
#include <cstdio>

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
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  uint32_t records_ = 0;
  bool stopped_ = false;
};

}  // namespace kdxutil

#endif  // KDX_CLI_SEQ_SCAN_H_
