// Writer and reader of the sequential record file.
#include "transfer/seqfile.h"

#include <cstring>

namespace kdx {

namespace {
const uint8_t kLineEnd[2] = {13, 10};
}  // namespace

size_t FormatDecimal(uint32_t v, char* out) {
  char rev[10];
  size_t n = 0;
  do {
    rev[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
  return n;
}

void FormatZeroPadded(uint32_t v, size_t width, char* out) {
  for (size_t i = width; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// ---- Writer -----------------------------------------------------------------

bool SeqFileWriter::Create(const char* path) { return out_.Create(path); }

bool SeqFileWriter::WriteRecord(const void* data, uint32_t n) {
  char prefix[11];
  size_t len = FormatDecimal(n, prefix);
  prefix[len++] = ',';
  // A small record goes into the stream's buffer in one piece; a large one
  // is handed to the file straight from the caller.
  if (n < kStreamDirectSize) {
    size_t whole = len + static_cast<size_t>(n) + 2;
    uint8_t* p = out_.Claim(whole);
    if (p == nullptr) return false;
    std::memcpy(p, prefix, len);
    if (n > 0) std::memcpy(p + len, data, n);
    p[len + n] = kLineEnd[0];
    p[len + n + 1] = kLineEnd[1];
    return true;
  }
  return out_.Write(prefix, len) && out_.Write(data, n) && out_.Write(kLineEnd, 2);
}

bool SeqFileWriter::BeginLong() {
  // The gap holds zeros until EndLong fills it: should the file be cut
  // short before that, its reader meets a bad prefix, not a wrong length.
  static const uint8_t kGap[kSeqLongPrefixSize] = {};
  gap_ = out_.position();
  total_ = 0;
  return out_.Write(kGap, sizeof kGap);
}

bool SeqFileWriter::AddPiece(const void* data, uint32_t n) {
  if (n > 0xFFFFFFFFu - total_) return false;
  if (!out_.Write(data, n)) return false;
  total_ += n;
  return true;
}

bool SeqFileWriter::EndLong() {
  if (gap_ < 0) return false;
  char prefix[kSeqLongPrefixSize];
  FormatZeroPadded(total_, 10, prefix);
  prefix[10] = ',';
  int64_t gap = gap_;
  gap_ = -1;
  return out_.WriteAt(gap, prefix, sizeof prefix) && out_.Write(kLineEnd, 2);
}

bool SeqFileWriter::WriteEndMark() { return out_.Write(&kSeqEndMark, 1) && out_.Flush(); }

// ---- Reader -----------------------------------------------------------------

bool SeqFileReader::Open(const char* path) {
  ended_ = false;
  return in_.Open(path);
}

SeqPrefix SeqFileReader::ReadPrefix(int32_t* length) {
  *length = 0;
  if (ended_) return SeqPrefix::kBad;
  uint64_t value = 0;
  int digits = 0;
  bool separated = false;
  while (digits < kSeqMaxDigits) {
    int c = in_.ReadByte();
    if (c == kSeqEndMark) {
      ended_ = true;
      return SeqPrefix::kEnd;
    }
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
      continue;
    }
    if (c == ',' || c == ' ') separated = true;
    break;  // a separator, or a bad byte, the end of the file or an error
  }
  if (!separated && digits == kSeqMaxDigits) {
    int c = in_.ReadByte();
    separated = c == ',' || c == ' ';
  }
  if (!separated || digits == 0 || value == 0 || value > static_cast<uint64_t>(kSeqMaxLength)) {
    ended_ = true;
    return SeqPrefix::kBad;
  }
  *length = static_cast<int32_t>(value);
  return SeqPrefix::kRecord;
}

size_t SeqFileReader::ReadBytes(void* data, size_t n) {
  size_t got = 0;
  in_.Read(data, n, &got);
  return got;
}

bool SeqFileReader::MayHold(uint64_t n) const {
  int64_t size = in_.size();
  if (size <= 0) return true;  // unknown, or a stream
  int64_t left = size - in_.position();
  return left >= 0 && static_cast<uint64_t>(left) >= n;
}

bool SeqFileReader::ReadLineEnd() { return in_.ReadByte() == 13 && in_.ReadByte() == 10; }

}  // namespace kdx
