// The sequential record file: each record as its length in decimal digits,
// a separator, its bytes and CR LF; one byte 26 ends the file.
//
// The writer has two prefix forms: "%u," for a record that arrives whole,
// and "%010lu," (always 11 bytes) for a record that arrives in pieces,
// written into a gap left in front of the pieces and filled in once the
// total is known. The reader accepts both, and a space in place of the comma.
#ifndef KDX_TRANSFER_SEQFILE_H_
#define KDX_TRANSFER_SEQFILE_H_

#include <cstddef>
#include <cstdint>

#include "transfer/buffered_file.h"

namespace kdx {

constexpr uint8_t kSeqEndMark = 26;
constexpr size_t kSeqLongPrefixSize = 11;  // ten digits and the comma
constexpr int kSeqMaxDigits = 18;
constexpr int32_t kSeqMaxLength = 2147483647;

// The digits of v in decimal, without leading zeros, into out (at least 10
// bytes); returns how many.
size_t FormatDecimal(uint32_t v, char* out);
// The digits of v as exactly `width` digits with leading zeros (width >= 10).
void FormatZeroPadded(uint32_t v, size_t width, char* out);

class SeqFileWriter {
 public:
  // Creates or truncates the file for binary reading and writing.
  bool Create(const char* path);
  bool created() const { return out_.is_open(); }

  // A whole record in the short form.
  bool WriteRecord(const void* data, uint32_t n);

  // A record in pieces, in the long form: BeginLong leaves the prefix gap,
  // each AddPiece appends bytes, EndLong fills the gap with the total so far
  // and ends the record with CR LF. A total beyond 32 bits fails.
  bool BeginLong();
  bool AddPiece(const void* data, uint32_t n);
  bool EndLong();
  uint32_t long_total() const { return total_; }

  // Writes the end mark and hands everything to the file.
  bool WriteEndMark();
  // False when anything written could not be, or the close failed.
  bool Close() { return out_.Close(); }

 private:
  OutputStream out_;
  int64_t gap_ = -1;
  uint32_t total_ = 0;
};

enum class SeqPrefix {
  kRecord,  // a length from 1 to 2147483647
  kEnd,     // the end mark where a prefix was expected
  kBad,     // a format or read error; the file counts as ended
};

class SeqFileReader {
 public:
  bool Open(const char* path);
  bool is_open() const { return in_.is_open(); }

  // Reads the next length prefix and its separator.
  SeqPrefix ReadPrefix(int32_t* length);
  // Reads up to n record bytes; fewer only at the end of the file or after a
  // read error.
  size_t ReadBytes(void* data, size_t n);
  // Reads the CR LF that ends a record.
  bool ReadLineEnd();
  bool ended() const { return ended_; }
  // Bytes consumed so far.
  int64_t position() const { return in_.position(); }
  // False only when the file is known to end before n more bytes.
  bool MayHold(uint64_t n) const;
  bool Close() { return in_.Close(); }

 private:
  InputStream in_;
  bool ended_ = false;
};

}  // namespace kdx

#endif  // KDX_TRANSFER_SEQFILE_H_
