// Buffered binary reading of a description file: byte look-ahead, the
// current byte offset, and positioning. A read error is remembered and
// reads as the end of the file from then on, so callers finish their step
// and the operation reports the failure once.
#ifndef KDX_DESC_TEXT_READER_H_
#define KDX_DESC_TEXT_READER_H_

#include <cstddef>
#include <cstdint>

#include "frame/platform.h"

namespace kdx {

// Bytes 9 to 13 and 32: the only whitespace of a description file.
inline bool IsDescSpace(int c) { return c == ' ' || (c >= 9 && c <= 13); }

// ASCII case conversion, the same on every C runtime and locale.
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

class TextReader {
 public:
  // Chunk size of every file read.
  static constexpr size_t kChunk = 5119;

  explicit TextReader(FileHandle file) : file_(file) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The next byte, or -1 at the end of the file.
  int Peek() {
    if (index_ == length_ && !Fill()) return -1;
    return buffer_[index_];
  }
  // The byte after the next one, or -1.
  int PeekSecond();
  void Advance() {
    if (index_ < length_) ++index_;
  }
  // ScanDecimal's look-ahead past a sign.
  bool DigitFollows() {
    int c = PeekSecond();
    return c >= '0' && c <= '9';
  }
  // Reads up to n bytes; returns how many were read.
  size_t Read(void* out, size_t n);
  // Skips whitespace bytes.
  void SkipSpace() {
    while (IsDescSpace(Peek())) Advance();
  }
  // Byte offset of the next byte.
  int64_t Position() const { return start_ + static_cast<int64_t>(index_); }
  // Positions the file at byte offset `pos`; false when the file refuses.
  bool Seek(int64_t pos);
  bool failed() const { return failed_; }

 private:
  bool Fill();

  FileHandle file_;
  uint8_t buffer_[kChunk];
  size_t length_ = 0;
  size_t index_ = 0;
  int64_t start_ = 0;  // file offset of buffer_[0]
  bool failed_ = false;
};

}  // namespace kdx

#endif  // KDX_DESC_TEXT_READER_H_
