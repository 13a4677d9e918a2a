// Buffered binary reading of a description file.
#include "desc/text_reader.h"

#include <cstring>

namespace kdx {

// Serves the file through a window, buffer_, in which start_ is the file offset of its first byte
// and index_ the next unread one. Fill replaces a window that is used up, PeekSecond shifts it,
// and Seek drops it; each must keep start_ plus index_ equal to the true position.
bool TextReader::Fill() {
  if (failed_) return false;
  start_ += static_cast<int64_t>(length_);
  length_ = 0;
  index_ = 0;
  size_t got = 0;
  if (!FileRead(file_, buffer_, kChunk, &got)) {
    failed_ = true;
    return false;
  }
  length_ = got;
  return got > 0;
}

int TextReader::PeekSecond() {
  if (length_ - index_ < 2 && !failed_) {
    // Keep the unread byte and top the buffer up behind it.
    size_t keep = length_ - index_;
    // With length_ 5119 and index_ 5118, one byte moves to the front and start_ grows by 5118,
    // leaving Position unchanged.
    std::memmove(buffer_, buffer_ + index_, keep);
    start_ += static_cast<int64_t>(index_);
    index_ = 0;
    length_ = keep;
    size_t got = 0;
    if (!FileRead(file_, buffer_ + keep, kChunk - keep, &got)) {
      failed_ = true;
      return -1;
    }
    length_ += got;
  }
  return length_ - index_ >= 2 ? buffer_[index_ + 1] : -1;
}

size_t TextReader::Read(void* out, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    if (index_ == length_ && !Fill()) break;
    size_t take = length_ - index_;
    if (take > n - done) take = n - done;
    std::memcpy(p + done, buffer_ + index_, take);
    index_ += take;
    done += take;
  }
  return done;
}

bool TextReader::Seek(int64_t pos) {
  // Fill adds length_ to start_, so a stale length would falsify the new offset.
  length_ = 0;
  index_ = 0;
  if (!FileSeek(file_, pos, SeekFrom::kStart, nullptr)) {
    start_ = 0;
    failed_ = true;
    return false;
  }
  start_ = pos;
  return true;
}

}  // namespace kdx
