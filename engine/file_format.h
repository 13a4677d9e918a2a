// The data file on disk: a header, then an append-only log of checksummed
// entries. All fields little-endian.
//
// Header (written once, at create):
//   0   8 bytes  magic "KDXDATA" 0x1A
//   8   u16      format version (1)
//   10  u16      0
//   12  u32      layout length S (at most 33455)
//   16  u8       1 when the file has an owner name, else 0; 17..19 zero
//   20  u32      owner seal: PBKDF2 iteration count (0 without owner)
//   24  16 bytes owner seal: salt
//   40  32 bytes owner seal: derived key
//   72  S bytes  the layout: FileSpec, segments, ACS definitions
//   72+S u32     CRC-32 of bytes 0 .. 72+S-1
// Entry:
//   0   u32      CRC-32 of bytes 4 .. end of the entry
//   4   u32      payload length n
//   8   u8       type: 1 insert (payload: the record), 2 append (payload: u32
//                position of the record, then the bytes added to its end)
//   9   n bytes  payload
// A record's position is its ordinal among the insert entries, from 1.
// After a crash the log may end in a torn entry: open drops it (see
// data_file.cpp).
#ifndef RM_ENGINE_FILE_FORMAT_H_
#define RM_ENGINE_FILE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/owner.h"
#include "frame/platform.h"

namespace rm {

constexpr size_t kHeaderMagic = 0;
constexpr size_t kHeaderVersion = 8;
constexpr size_t kHeaderLayoutLength = 12;
constexpr size_t kHeaderOwnerFlag = 16;
constexpr size_t kHeaderIterations = 20;
constexpr size_t kHeaderSalt = 24;
constexpr size_t kHeaderKey = 40;
constexpr size_t kHeaderLayout = 72;
constexpr uint16_t kFormatVersion = 1;
constexpr uint32_t kMaxLayoutLength = 33455;
constexpr uint32_t kMaxSealIterations = 10000000;

constexpr size_t kEntryCrc = 0;
constexpr size_t kEntryLength = 4;
constexpr size_t kEntryType = 8;
constexpr size_t kEntryHeaderSize = 9;
constexpr uint8_t kEntryInsert = 1;
constexpr uint8_t kEntryAppend = 2;

constexpr uint32_t kMaxRecordLength = 256u << 20;  // 256 MiB
constexpr uint32_t kMaxPayload = kMaxRecordLength + 4;

// The header bytes for a layout and an owner seal.
std::vector<uint8_t> EncodeHeader(const std::vector<uint8_t>& layout, const OwnerSeal& seal);

// Reads and checks the header at the start of `f`. Returns 0 or
// RM_STATUS_FILE_DAMAGED / RM_STATUS_IO_ERROR; `end` gets the header size.
uint16_t DecodeHeader(kdx::FileHandle f, int64_t fileSize, std::vector<uint8_t>* layout,
                      OwnerSeal* seal, int64_t* end);

// Buffered writer of log entries at the end of the file. A failed write
// makes the writer fail every later write: what the file holds is no
// longer known, so nothing more is acknowledged.
class LogWriter {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;

  void Attach(kdx::FileHandle f);  // the file is positioned at its end
  // One entry; `position` prefixes the payload of an append entry.
  uint16_t Write(uint8_t type, uint32_t position, const uint8_t* data, uint32_t n);
  uint16_t Flush();
  bool failed() const { return failed_; }

 private:
  kdx::FileHandle f_ = kdx::kNoFile;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
};

// Sequential buffered reader used to replay the log at open.
class LogReader {
 public:
  LogReader(kdx::FileHandle f, int64_t offset, int64_t size);
  bool ok() const { return ok_; }  // false when the file could not be positioned
  int64_t offset() const { return offset_; }
  int64_t remaining() const { return size_ - offset_; }
  // Reads exactly n bytes; false on an I/O error or the end of the file.
  bool Read(void* out, size_t n);
  // True when every byte from here to the end of the file is zero.
  bool RestIsZero();

 private:
  kdx::FileHandle f_;
  int64_t offset_;
  int64_t size_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0, end_ = 0;
  bool ok_ = true;
};

}  // namespace rm

#endif  // RM_ENGINE_FILE_FORMAT_H_
