// Header encoding and the log writer and reader.
#include "engine/file_format.h"

#include <cstring>

#include "engine/checksum.h"
#include "engine/rm_status.h"
#include "frame/bytes.h"

namespace rm {

using kdx::GetU16;
using kdx::GetU32;
using kdx::GetU8;
using kdx::PutU16;
using kdx::PutU32;
using kdx::PutU8;

namespace {
const uint8_t kMagic[8] = {'K', 'D', 'X', 'D', 'A', 'T', 'A', 0x1A};
}

std::vector<uint8_t> EncodeHeader(const std::vector<uint8_t>& layout, const OwnerSeal& seal) {
  std::vector<uint8_t> h(kHeaderLayout + layout.size() + 4, 0);
  std::memcpy(&h[kHeaderMagic], kMagic, sizeof kMagic);
  PutU16(h.data(), kHeaderVersion, kFormatVersion);
  PutU32(h.data(), kHeaderLayoutLength, static_cast<uint32_t>(layout.size()));
  if (seal.present) {
    PutU8(h.data(), kHeaderOwnerFlag, 1);
    PutU32(h.data(), kHeaderIterations, seal.iterations);
    std::memcpy(&h[kHeaderSalt], seal.salt, kSaltSize);
    std::memcpy(&h[kHeaderKey], seal.key, kSealKeySize);
  }
  std::memcpy(&h[kHeaderLayout], layout.data(), layout.size());
  size_t at = kHeaderLayout + layout.size();
  PutU32(h.data(), at, Crc32(0, h.data(), at));
  return h;
}

uint16_t DecodeHeader(kdx::FileHandle f, int64_t fileSize, std::vector<uint8_t>* layout,
                      OwnerSeal* seal, int64_t* end) {
  uint8_t fixed[kHeaderLayout];
  size_t got = 0;
  if (!kdx::FileSeek(f, 0, kdx::SeekFrom::kStart, nullptr)) return RM_STATUS_IO_ERROR;
  if (fileSize < static_cast<int64_t>(kHeaderLayout + 4)) return RM_STATUS_FILE_DAMAGED;
  if (!kdx::FileRead(f, fixed, sizeof fixed, &got)) return RM_STATUS_IO_ERROR;
  if (got != sizeof fixed || std::memcmp(fixed, kMagic, sizeof kMagic) != 0 ||
      GetU16(fixed, kHeaderVersion) != kFormatVersion)
    return RM_STATUS_FILE_DAMAGED;
  uint32_t n = GetU32(fixed, kHeaderLayoutLength);
  if (n > kMaxLayoutLength || static_cast<int64_t>(kHeaderLayout + n + 4) > fileSize)
    return RM_STATUS_FILE_DAMAGED;
  std::vector<uint8_t> rest(n + 4);
  if (!kdx::FileRead(f, rest.data(), rest.size(), &got)) return RM_STATUS_IO_ERROR;
  if (got != rest.size()) return RM_STATUS_FILE_DAMAGED;
  uint32_t crc = Crc32(Crc32(0, fixed, sizeof fixed), rest.data(), n);
  if (crc != GetU32(rest.data(), n)) return RM_STATUS_FILE_DAMAGED;
  uint8_t flag = GetU8(fixed, kHeaderOwnerFlag);
  if (flag > 1) return RM_STATUS_FILE_DAMAGED;
  seal->present = flag == 1;
  if (seal->present) {
    seal->iterations = GetU32(fixed, kHeaderIterations);
    if (seal->iterations == 0 || seal->iterations > kMaxSealIterations)
      return RM_STATUS_FILE_DAMAGED;
    std::memcpy(seal->salt, fixed + kHeaderSalt, kSaltSize);
    std::memcpy(seal->key, fixed + kHeaderKey, kSealKeySize);
  }
  layout->assign(rest.begin(), rest.begin() + n);
  *end = static_cast<int64_t>(kHeaderLayout + n + 4);
  return RM_STATUS_OK;
}

void LogWriter::Attach(kdx::FileHandle f) {
  f_ = f;
  buffer_.resize(kBufferSize);
  used_ = 0;
  failed_ = false;
}

uint16_t LogWriter::Flush() {
  if (failed_) return RM_STATUS_IO_ERROR;
  if (used_ == 0) return RM_STATUS_OK;
  if (!kdx::FileWrite(f_, buffer_.data(), used_)) {
    failed_ = true;
    return RM_STATUS_IO_ERROR;
  }
  used_ = 0;
  return RM_STATUS_OK;
}

uint16_t LogWriter::Write(uint8_t type, uint32_t position, const uint8_t* data, uint32_t n) {
  if (failed_) return RM_STATUS_IO_ERROR;
  uint8_t head[kEntryHeaderSize + 4];
  size_t headSize = kEntryHeaderSize;
  uint32_t payload = n;
  if (type == kEntryAppend) {
    PutU32(head, kEntryHeaderSize, position);
    headSize += 4;
    payload += 4;
  }
  PutU32(head, kEntryLength, payload);
  PutU8(head, kEntryType, type);
  uint32_t crc = Crc32(Crc32(0, head + kEntryLength, headSize - kEntryLength), data, n);
  PutU32(head, kEntryCrc, crc);
  size_t total = headSize + n;
  if (used_ + total > buffer_.size()) {
    uint16_t st = Flush();
    if (st != RM_STATUS_OK) return st;
  }
  if (total > buffer_.size()) {
    if (!kdx::FileWrite(f_, head, headSize) || !kdx::FileWrite(f_, data, n)) {
      failed_ = true;
      return RM_STATUS_IO_ERROR;
    }
    return RM_STATUS_OK;
  }
  std::memcpy(&buffer_[used_], head, headSize);
  if (n) std::memcpy(&buffer_[used_ + headSize], data, n);
  used_ += total;
  return RM_STATUS_OK;
}

LogReader::LogReader(kdx::FileHandle f, int64_t offset, int64_t size)
    : f_(f), offset_(offset), size_(size), buffer_(1 << 20) {
  if (!kdx::FileSeek(f_, offset, kdx::SeekFrom::kStart, nullptr)) {
    ok_ = false;
    size_ = offset;
  }
}

bool LogReader::Read(void* out, size_t n) {
  if (static_cast<int64_t>(n) > remaining()) return false;
  uint8_t* dst = static_cast<uint8_t*>(out);
  while (n > 0) {
    if (start_ == end_) {
      if (n >= buffer_.size()) {
        // Large payloads go straight to their destination.
        size_t got = 0;
        if (!kdx::FileRead(f_, dst, n, &got) || got != n) return false;
        offset_ += static_cast<int64_t>(n);
        return true;
      }
      size_t got = 0;
      if (!kdx::FileRead(f_, buffer_.data(), buffer_.size(), &got) || got == 0) return false;
      start_ = 0;
      end_ = got;
    }
    size_t take = end_ - start_ < n ? end_ - start_ : n;
    std::memcpy(dst, &buffer_[start_], take);
    start_ += take;
    dst += take;
    n -= take;
    offset_ += static_cast<int64_t>(take);
  }
  return true;
}

bool LogReader::RestIsZero() {
  uint8_t chunk[4096];
  while (remaining() > 0) {
    size_t n = remaining() < static_cast<int64_t>(sizeof chunk) ? static_cast<size_t>(remaining())
                                                                 : sizeof chunk;
    if (!Read(chunk, n)) return false;
    for (size_t i = 0; i < n; ++i)
      if (chunk[i] != 0) return false;
  }
  return true;
}

}  // namespace rm
