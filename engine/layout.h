// A data file's layout as the engine uses it: parsed from a layout-1
// statistics buffer at create time (and from the copy kept in the file's
// header at open), with the page-size rules, each key's segments and the
// normalised byte form of key values that makes every key order a plain
// byte comparison.
#ifndef RM_ENGINE_LAYOUT_H_
#define RM_ENGINE_LAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rm {

constexpr size_t kFileSpecSize = 16;
constexpr size_t kSegmentSize = 16;
constexpr size_t kAcsSize = 265;
constexpr size_t kMaxKeys = 119;
constexpr size_t kMaxSegments = 119;
constexpr uint8_t kReportedFileVersion = 0x60;

// Page-size rules of create. A page loses kPageOverhead bytes to its own
// header; a key entry takes its key bytes plus kKeyEntryOverhead.
//   28: recordLength > pageSize - kPageOverhead
//   29: some key's length + kKeyEntryOverhead > pageSize - kPageOverhead
//   26: the sum over all keys of (length + kKeyEntryOverhead) > pageSize - kPageOverhead
constexpr uint32_t kPageOverhead = 16;
constexpr uint32_t kKeyEntryOverhead = 8;

// How a segment's bytes become normalised key bytes.
enum class SegmentKind : uint8_t {
  kBytes,     // unsigned bytes as stored
  kString,    // bytes through the segment's fold table
  kLstring,   // length byte, then text: text (folded, zero-padded), then its length
  kZstring,   // text up to the first zero byte, folded, zero-padded
  kSigned,    // little-endian two's complement of 1, 2, 4 or 8 bytes
  kUnsigned,  // little-endian unsigned integer of any length
  kFloat,     // little-endian IEEE 754 single or double
};

struct Segment {
  uint16_t offset = 0;  // 0-based byte offset in the record
  uint16_t length = 0;
  uint16_t flags = 0;
  uint8_t nullValue = 0;
  SegmentKind kind = SegmentKind::kBytes;
  bool descending = false;
  bool nullable = false;           // the segment carries a null-key flag
  std::array<uint8_t, 256> fold;   // identity, upper case or an ACS table
};

enum class NullKind : uint8_t { kNone, kAllSegments, kAnySegment };

struct Key {
  size_t firstSegment = 0;
  size_t segmentCount = 0;
  uint32_t length = 0;  // key bytes, normalised or raw (the same count)
  uint8_t number = 0;
  bool duplicates = false;
  NullKind nullKind = NullKind::kNone;
};

struct Layout {
  uint16_t recordLength = 0;
  uint16_t pageSize = 0;
  uint16_t fileFlags = 0;
  bool variable = false;
  // The statistics buffer as the file keeps it: FileSpec, segments, ACS
  // definitions, with the engine's file version and assigned key numbers;
  // record and unique counts are zero here and filled in by stat.
  std::vector<uint8_t> stored;
  std::vector<Segment> segments;
  std::vector<Key> keys;
  int16_t keyByNumber[256];  // key index by key number, -1 when none
};

// Parses and checks a layout-1 statistics buffer of `length` bytes. Returns
// an engine status: 0, RM_STATUS_INVALID_LAYOUT, RM_STATUS_INVALID_PAGE_SIZE,
// RM_STATUS_INVALID_RECORD_LENGTH, RM_STATUS_INVALID_KEY_NUMBER, or one of
// the page-size refusals 28, 29, 26 (checked in that order).
uint16_t ParseLayout(const uint8_t* buffer, size_t length, Layout* out);

// Writes the normalised bytes of key `k` of `record` (key.length bytes).
void NormalizeKey(const Layout& layout, const Key& k, const uint8_t* record, uint8_t* out);

// Copies the raw key bytes (the segments in order) of `record`, at most
// `room` of them.
void RawKey(const Layout& layout, const Key& k, const uint8_t* record, uint8_t* out,
            size_t room);

// True when the record's value of key `k` is null, so the record is left out
// of that key.
bool KeyIsNull(const Layout& layout, const Key& k, const uint8_t* record);

}  // namespace rm

#endif  // RM_ENGINE_LAYOUT_H_
