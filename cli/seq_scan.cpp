// The length-prefix walk behind kdxutil load's byte display and its format
// error messages.
#include "cli/seq_scan.h"

#include <string>

#include "cli/io_seam.h"
#include "cli/platform.h"

namespace kdxutil {

SeqScan::~SeqScan() {
  if (file_ != nullptr) std::fclose(file_);
}

bool SeqScan::Open(const char* path) {
  file_ = SeamOpen(path, "rb");
  if (file_ == nullptr) return false;
  // Finding the size may move the file position, and NextByte's first read does not seek, since it
  // takes the file to stand at blockStart_ + blockLength_, which is 0 here.
  if (!SizeOfFile(file_, &size_) || !SeekFile(file_, 0)) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

int SeqScan::NextByte() {
  // True on the first call too, as blockLength_ is still 0. A position before the block occurs
  // when a walk starts again from an earlier offset.
  if (pos_ < blockStart_ || pos_ >= blockStart_ + blockLength_) {
    // The file stands at the end of the block just read: a seek is needed
    // only when the walk stepped beyond it.
    if (pos_ != blockStart_ + blockLength_ && !SeekFile(file_, pos_)) return EOF;
    block_.resize(1 << 16);
    blockStart_ = pos_;
    // A failed read ends the walk like the end of the file: the load
    // itself reads the file and reports the failure.
    bool failed = false;
    blockLength_ = SeamRead(block_.data(), block_.size(), file_, &failed);
    if (blockLength_ == 0) return EOF;
  }
  return block_[static_cast<size_t>(pos_++ - blockStart_)];
}

namespace {

std::string ByteName(int c) {
  if (c == EOF) return "the end of the file";
  char buf[40];
  // A space (32) lies outside this range, so it is shown by number alone instead of as an
  // invisible quoted character.
  if (c >= 0x21 && c < 0x7F)
    std::snprintf(buf, sizeof buf, "\"%c\" (byte %d)", c, c);
  else
    std::snprintf(buf, sizeof buf, "byte %d", c);
  return buf;
}

}  // namespace

SeqScan::Step SeqScan::Fault(uint64_t at, const std::string& what) {
  fault_.found = true;
  fault_.offset = at;
  fault_.what = what;
  stopped_ = true;
  return Step::kFault;
}

SeqScan::Step SeqScan::Next() {
  // Each entry is read from offset_, which moves only once the whole entry has proved good; after
  // a fault it still marks the end of the last good one.
  pos_ = offset_;
  uint64_t length = 0;
  int digits = 0;
  for (;;) {
    uint64_t at = pos_;
    int c = NextByte();
    if (c == 26) {
      stopped_ = ended_ = true;
      return Step::kEnd;
    }
    if (c >= '0' && c <= '9') {
      // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits. Leading zeros
      // count as digits.
      if (digits == 18) return Fault(at, "a length prefix of more than 18 digits");
      length = length * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
      continue;
    }
    if (c == ',' || c == ' ') {
      if (digits == 0) return Fault(at, "expected the record length's digits before " + ByteName(c));
      break;
    }
    if (c == EOF && digits == 0) return Fault(at, "the file ends without its end mark (byte 26)");
    return Fault(at, std::string("expected ") + (digits == 0 ? "a digit or the end mark (byte 26)"
                                                             : "a digit, a comma or a space") +
                         ", found " + ByteName(c));
  }
  if (length == 0) return Fault(offset_, "a record length of 0");
  if (length > 2147483647u) return Fault(offset_, "a record length beyond 2147483647");
  uint64_t start = pos_;
  // The cap on length above also keeps this sum from wrapping.
  if (start + length > size_)
    return Fault(start, "the record is cut short: " + std::to_string(length) +
                            " bytes announced, " + std::to_string(size_ - start) + " left");
  // Steps over the record's bytes unread. For "3,abc" CR LF at offset 0, start is 2, pos_ becomes
  // 5 and offset_ ends at 7.
  pos_ = start + length;
  int cr = NextByte();
  int lf = cr == 13 ? NextByte() : 0;
  if (cr != 13 || lf != 10)
    return Fault(start + length, "expected CR LF after the record's " + std::to_string(length) +
                                     " bytes, found " + ByteName(cr != 13 ? cr : lf));
  offset_ = pos_;
  ++records_;
  lastLength_ = length;
  return Step::kRecord;
}

uint64_t SeqScan::OffsetAfter(uint32_t records) {
  // A count already passed runs no step and returns the present offset, so the result does not go
  // back between rewinds.
  while (!stopped_ && file_ != nullptr && records_ < records && Next() == Step::kRecord) {
  }
  return offset_;
}

// The block and pos_ may stay as they are: Next sets pos_ from offset_, and NextByte reads again
// if the block does not cover it.
void SeqScan::Rewind() {
  offset_ = 0;
  records_ = 0;
  stopped_ = ended_ = false;
  fault_ = SeqFault();
}

bool SeqScan::LengthOf(uint64_t number, uint64_t* length) {
  Rewind();
  while (records_ < number && !stopped_ && file_ != nullptr && Next() == Step::kRecord) {
  }
  // Number 0 would otherwise match the untouched count and return a stale length.
  if (number == 0 || records_ != number) return false;
  *length = lastLength_;
  return true;
}

bool SeqScan::FirstWrongLength(uint64_t length, bool atLeast, uint64_t* number,
                               uint64_t* found) {
  Rewind();
  while (!stopped_ && file_ != nullptr && Next() == Step::kRecord) {
    if (atLeast ? lastLength_ < length : lastLength_ != length) {
      *number = records_;
      *found = lastLength_;
      return true;
    }
  }
  return false;
}

SeqFault SeqScan::Check() {
  while (!stopped_ && file_ != nullptr && Next() == Step::kRecord) {
  }
  // Fault leaves the count unset, so it is filled in here for both outcomes.
  fault_.records = records_;
  return fault_;
}

}  // namespace kdxutil
