// Buffered output and input streams of the sequential file.
#include "transfer/buffered_file.h"

#include <cstring>

namespace kdx {

// ---- OutputStream -----------------------------------------------------------

OutputStream::~OutputStream() {
  // Does not flush: bytes still in buf_ are dropped, so call Close first to keep them. Close
  // resets file_, which prevents a second close here.
  if (file_ != kNoFile) FileClose(file_);
}

bool OutputStream::Create(const char* path) {
  file_ = FileOpen(path, FileMode::kCreateReadWrite);
  base_ = 0;
  used_ = 0;
  failed_ = file_ == kNoFile;
  return !failed_;
}

bool OutputStream::Flush() {
  if (failed_ || file_ == kNoFile) return false;
  if (used_ == 0) return true;
  // base_ moves only after a successful write, which keeps it equal to the file's own position.
  if (!FileWrite(file_, buf_, used_)) {
    failed_ = true;
    return false;
  }
  base_ += static_cast<int64_t>(used_);
  used_ = 0;
  return true;
}

bool OutputStream::Write(const void* data, size_t n) {
  if (failed_ || file_ == kNoFile) return false;
  // used_ never exceeds the buffer size, so the subtraction cannot wrap. With used_ at 60000, 5536
  // bytes still fit; 5537 force a flush and then start the buffer afresh.
  if (n < kStreamDirectSize && n <= kStreamBufferSize - used_) {
    if (n > 0) std::memcpy(buf_ + used_, data, n);
    used_ += n;
    return true;
  }
  // Earlier bytes must reach the file before a direct write, or the blocks would land out of
  // order.
  if (!Flush()) return false;
  if (n < kStreamDirectSize) {
    std::memcpy(buf_, data, n);
    used_ = n;
    return true;
  }
  if (!FileWrite(file_, data, n)) {
    failed_ = true;
    return false;
  }
  base_ += static_cast<int64_t>(n);
  return true;
}

uint8_t* OutputStream::Claim(size_t n) {
  // A request that is too large gets null without latching a failure.
  if (failed_ || file_ == kNoFile || n >= kStreamBufferSize) return nullptr;
  if (n > kStreamBufferSize - used_ && !Flush()) return nullptr;
  uint8_t* p = buf_ + used_;
  used_ += n;
  return p;
}

bool OutputStream::WriteAt(int64_t offset, const void* data, size_t n) {
  if (failed_ || file_ == kNoFile) return false;
  // Testing offset first keeps position() - offset from going negative.
  if (offset < 0 || offset > position() || static_cast<int64_t>(n) > position() - offset) {
    failed_ = true;
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Example: with base_ 65536, offset 65530 and n 10, 6 bytes are rewritten in the file and the
  // other 4 go to buf_[0] onwards.
  if (offset < base_) {
    // The front part already went to the file: seek back, overwrite it and
    // return to the end of the written bytes, where buf_ continues.
    size_t inFile =
        static_cast<size_t>(base_ - offset) < n ? static_cast<size_t>(base_ - offset) : n;
    if (!FileSeek(file_, offset, SeekFrom::kStart, nullptr) || !FileWrite(file_, p, inFile) ||
        !FileSeek(file_, base_, SeekFrom::kStart, nullptr)) {
      failed_ = true;
      return false;
    }
    p += inFile;
    n -= inFile;
    offset += static_cast<int64_t>(inFile);
  }
  if (n > 0) std::memcpy(buf_ + static_cast<size_t>(offset - base_), p, n);
  return true;
}

bool OutputStream::Close() {
  if (file_ == kNoFile) return false;
  bool ok = Flush();
  // Closes even after a failed flush, so the handle is released either way.
  if (!FileClose(file_)) ok = false;
  file_ = kNoFile;
  return ok && !failed_;
}

// ---- InputStream ------------------------------------------------------------

InputStream::~InputStream() {
  if (file_ != kNoFile) FileClose(file_);
}

bool InputStream::Open(const char* path) {
  file_ = FileOpen(path, FileMode::kRead);
  consumed_ = 0;
  next_ = end_ = 0;
  eof_ = false;
  failed_ = file_ == kNoFile;
  size_ = -1;
  // An unknown size does not make the open fail.
  if (!failed_ && !FileSize(file_, &size_)) size_ = -1;
  return !failed_;
}

bool InputStream::Fill() {
  // Discards whatever was buffered, so callers come here only once next_ has reached end_.
  next_ = end_ = 0;
  if (failed_ || file_ == kNoFile || eof_) return false;
  size_t got = 0;
  if (!FileRead(file_, buf_, kStreamBufferSize, &got)) {
    failed_ = true;
    return false;
  }
  end_ = got;
  if (got == 0) eof_ = true;
  return got > 0;
}

bool InputStream::Read(void* data, size_t n, size_t* got) {
  *got = 0;
  if (failed_ || file_ == kNoFile) return false;
  uint8_t* p = static_cast<uint8_t*>(data);
  while (*got < n) {
    size_t want = n - *got;
    if (next_ < end_) {
      size_t k = end_ - next_ < want ? end_ - next_ : want;
      std::memcpy(p + *got, buf_ + next_, k);
      next_ += k;
      *got += k;
      consumed_ += static_cast<int64_t>(k);
      continue;
    }
    if (eof_) break;
    // Tests what is still missing, not n. With 100 bytes buffered, a read of 20000 takes those and
    // fetches 19900 directly, while a read of 16400 leaves 16300 and refills the buffer.
    if (want >= kStreamDirectSize) {
      size_t direct = 0;
      bool ok = FileRead(file_, p + *got, want, &direct);
      *got += direct;
      // Counted before the error check, so *got and position() include bytes delivered by a read
      // that then failed.
      consumed_ += static_cast<int64_t>(direct);
      if (!ok) {
        failed_ = true;
        return false;
      }
      if (direct < want) eof_ = true;
      continue;
    }
    // Stops at the end of the file and on an error alike; the return below tells them apart.
    if (!Fill()) break;
  }
  return !failed_;
}

int InputStream::ReadByteRefilling() {
  // On success Fill has left at least one byte, so the access below is in range.
  if (!Fill()) return failed_ ? kStreamError : kEndOfStream;
  ++consumed_;
  return buf_[next_++];
}

bool InputStream::Close() {
  if (file_ == kNoFile) return false;
  // Reports the close alone; earlier read errors show in failed().
  bool ok = FileClose(file_);
  file_ = kNoFile;
  return ok;
}

}  // namespace kdx
