// The length-prefix walk behind kdxutil load's byte display.
#include "cli/seq_scan.h"

namespace kdxutil {

namespace {

bool SeekTo(std::FILE* f, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool SizeOf(std::FILE* f, uint64_t* size) {
#if defined(_WIN32)
  if (_fseeki64(f, 0, SEEK_END) != 0) return false;
  __int64 end = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  off_t end = ftello(f);
#endif
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return SeekTo(f, 0);
}

}  // namespace

SeqScan::~SeqScan() {
  if (file_ != nullptr) std::fclose(file_);
}

bool SeqScan::Open(const char* path) {
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr) return false;
  if (!SizeOf(file_, &size_)) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

int SeqScan::NextByte() {
  if (pos_ < blockStart_ || pos_ >= blockStart_ + blockLength_) {
    // The file stands at the end of the block just read: a seek is needed
    // only when the walk stepped beyond it.
    if (pos_ != blockStart_ + blockLength_ && !SeekTo(file_, pos_)) return EOF;
    block_.resize(1 << 16);
    blockStart_ = pos_;
    blockLength_ = std::fread(block_.data(), 1, block_.size(), file_);
    if (blockLength_ == 0) return EOF;
  }
  return block_[static_cast<size_t>(pos_++ - blockStart_)];
}

uint64_t SeqScan::OffsetAfter(uint32_t records) {
  while (!stopped_ && file_ != nullptr && records_ < records) {
    uint64_t length = 0;
    int digits = 0, c = 0;
    while (digits <= 18 && (c = NextByte()) >= '0' && c <= '9') {
      length = length * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
    }
    if ((c != ',' && c != ' ') || digits == 0 || digits > 18) {
      stopped_ = true;
      break;
    }
    uint64_t next = offset_ + static_cast<uint64_t>(digits) + 1 + length + 2;
    if (next > size_) {
      stopped_ = true;
      break;
    }
    pos_ = offset_ = next;
    ++records_;
  }
  return offset_;
}

}  // namespace kdxutil
