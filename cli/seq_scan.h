// A light walk over a sequential file's record entries, for kdxutil load:
// it follows the load's record count and tells how far into the file that
// many records reach (the byte display), and after a failed load it finds
// the first format error and says what was expected there. It reads only
// the length prefixes and line ends, in large blocks, stepping over record
// bytes inside a block without a seek, so the walk costs little beside the
// load. It accepts what the library's reader accepts.
#ifndef KDX_CLI_SEQ_SCAN_H_
#define KDX_CLI_SEQ_SCAN_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kdxutil {

// Where and why a sequential file stops being well formed.
struct SeqFault {
  bool found = false;     // false: the file is well formed, end mark included
  uint64_t records = 0;   // well-formed record entries before the fault (or in all)
  uint64_t offset = 0;    // byte offset of the fault
  std::string what;       // what was expected there, or what is wrong
};

class SeqScan {
 public:
  ~SeqScan();
  // False when the file cannot be opened; the display then counts records.
  bool Open(const char* path);
  uint64_t size() const { return size_; }
  // The offset after the first `records` entries (as far as they are well
  // formed); never moves back.
  uint64_t OffsetAfter(uint32_t records);
  // Walks on to the end mark or the first fault.
  SeqFault Check();
  // Walks the file again from its start to the first well-formed record
  // whose length is not `length` (with `atLeast`, shorter than it): true
  // with its number (from 1) and length; false when there is none. After
  // it OffsetAfter and Check go on from there.
  bool FirstWrongLength(uint64_t length, bool atLeast, uint64_t* number, uint64_t* found);
  // Walks the file again from its start to record `number` (from 1): true
  // with its length when the file holds it well formed.
  bool LengthOf(uint64_t number, uint64_t* length);

 private:
  enum class Step { kRecord, kEnd, kFault };
  // Back to the file's start, for a walk again.
  void Rewind();
  // Reads the entry at offset_; on a record moves offset_ past it.
  Step Next();
  // The byte at pos_ (EOF at the end or on an error), moving pos_ past it.
  int NextByte();
  Step Fault(uint64_t at, const std::string& what);

  std::FILE* file_ = nullptr;
  std::vector<uint8_t> block_;
  uint64_t blockStart_ = 0;  // file offset of block_[0]
  size_t blockLength_ = 0;
  uint64_t pos_ = 0;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  uint32_t records_ = 0;
  uint64_t lastLength_ = 0;  // the length of the last record walked
  bool stopped_ = false;
  bool ended_ = false;
  SeqFault fault_;
};

}  // namespace kdxutil

#endif  // KDX_CLI_SEQ_SCAN_H_
