// Buffered byte streams over the platform's files, for the sequential file.
// Small writes and one-byte reads go through a fixed 64 KiB buffer inside
// the object (no heap memory), so a file of small records costs few system
// calls; blocks of 16 KiB or more move straight between the caller's memory
// and the file. Positions are 64-bit,
// so files beyond 4 GiB work on every build.
//
// Both streams latch their first failure: once an operation has failed,
// every later one fails too, so a caller may check only where it decides.
#ifndef KDX_TRANSFER_BUFFERED_FILE_H_
#define KDX_TRANSFER_BUFFERED_FILE_H_

#include <cstddef>
#include <cstdint>

#include "frame/platform.h"

namespace kdx {

constexpr size_t kStreamBufferSize = 65536;
constexpr size_t kStreamDirectSize = 16384;  // blocks this large skip the buffer

// A file written from its start, with patching of bytes already written.
class OutputStream {
 public:
  OutputStream() = default;
  ~OutputStream();  // closes without reporting; call Close to learn the outcome
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Creates or truncates `path` for binary reading and writing.
  bool Create(const char* path);
  bool is_open() const { return file_ != kNoFile; }
  bool failed() const { return failed_; }

  // Appends n bytes at the end of what was written.
  bool Write(const void* data, size_t n);
  // Room for the next n bytes (n below kStreamBufferSize) inside the
  // buffer, flushing first when they do not fit: the caller fills all n,
  // which count as written. Null once the stream has failed.
  uint8_t* Claim(size_t n);
  // Overwrites n bytes at `offset`, all of them already written; the next
  // Write still appends at the end.
  bool WriteAt(int64_t offset, const void* data, size_t n);
  // Offset at which the next Write lands.
  int64_t position() const { return base_ + static_cast<int64_t>(used_); }
  // Hands buffered bytes to the file.
  bool Flush();
  // Flushes and closes; false when any write, the flush or the close failed.
  bool Close();

 private:
  FileHandle file_ = kNoFile;
  int64_t base_ = 0;  // file offset of buf_[0]; the file's position is here
  size_t used_ = 0;
  bool failed_ = false;
  uint8_t buf_[kStreamBufferSize];
};

// A file read from its start.
class InputStream {
 public:
  InputStream() = default;
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  bool Open(const char* path);
  bool is_open() const { return file_ != kNoFile; }
  bool failed() const { return failed_; }

  // Reads up to n bytes; *got is less than n only at the end of the file or
  // after a read error (then the result is false).
  bool Read(void* data, size_t n, size_t* got);
  // The next byte, kEndOfStream at the end of the file, kStreamError after a
  // read error.
  static constexpr int kEndOfStream = -1;
  static constexpr int kStreamError = -2;
  int ReadByte() {
    if (next_ < end_) {
      ++consumed_;
      return buf_[next_++];
    }
    return ReadByteRefilling();
  }
  // Bytes consumed so far.
  int64_t position() const { return consumed_; }
  // The file's size when opened; -1 when the platform cannot tell, or 0 for
  // a stream such as a pipe.
  int64_t size() const { return size_; }
  // False when the close reports an error.
  bool Close();

 private:
  bool Fill();
  int ReadByteRefilling();

  FileHandle file_ = kNoFile;
  int64_t consumed_ = 0;
  int64_t size_ = -1;
  size_t next_ = 0, end_ = 0;
  bool failed_ = false;
  bool eof_ = false;
  uint8_t buf_[kStreamBufferSize];
};

}  // namespace kdx

#endif  // KDX_TRANSFER_BUFFERED_FILE_H_
