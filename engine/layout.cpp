// Layout parsing, the create page-size rules and key normalisation.
//
// Key order: every key value is turned into normalised bytes of the same
// length whose unsigned byte comparison is the key's order:
//   String            the bytes through the fold table
//   Lstring           text bytes (at most length-1, folded, zero-padded), then the text length
//   Zstring           text bytes up to the first zero, folded, zero-padded
//   Integer, AutoInc  1, 2, 4 or 8 bytes signed little-endian: big-endian, sign bit flipped
//   Unsigned, binary  little-endian unsigned of any length: big-endian
//   Float             4 or 8 bytes IEEE little-endian: the usual sign-magnitude flip
//   anything else     (other types, other lengths) unsigned bytes as stored
// The fold table of a text segment is an ACS table (kind 0xAC), ASCII upper
// case for case-insensitive segments and for ACS kind 0xAD (international
// rules are ordered as ASCII case-insensitive), else the identity. A
// descending segment has its normalised bytes inverted.
#include "engine/layout.h"

#include <cstring>

#include "engine/rm_status.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace rm {

using kdx::GetU16;
using kdx::GetU8;
using kdx::PutU32;
using kdx::PutU8;

namespace {

SegmentKind KindOf(uint16_t flags, uint8_t extendedType, uint16_t length) {
  uint8_t type = (flags & KDX_KF_EXTENDED_TYPE) ? extendedType
                 : (flags & KDX_KF_BINARY)      ? KDX_TYPE_UNSIGNED
                                                : KDX_TYPE_STRING;
  bool integerWidth = length == 1 || length == 2 || length == 4 || length == 8;
  switch (type) {
    case KDX_TYPE_STRING: return SegmentKind::kString;
    case KDX_TYPE_LSTRING: return SegmentKind::kLstring;
    case KDX_TYPE_ZSTRING: return SegmentKind::kZstring;
    case KDX_TYPE_INTEGER:
    case KDX_TYPE_AUTOINC: return integerWidth ? SegmentKind::kSigned : SegmentKind::kBytes;
    case KDX_TYPE_UNSIGNED: return SegmentKind::kUnsigned;
    case KDX_TYPE_FLOAT:
      return (length == 4 || length == 8) ? SegmentKind::kFloat : SegmentKind::kBytes;
    default: return SegmentKind::kBytes;
  }
}

void UpperCaseTable(std::array<uint8_t, 256>* t) {
  for (int c = 0; c < 256; ++c) (*t)[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

void IdentityTable(std::array<uint8_t, 256>* t) {
  for (int c = 0; c < 256; ++c) (*t)[c] = static_cast<uint8_t>(c);
}

}  // namespace

uint16_t ParseLayout(const uint8_t* buf, size_t length, Layout* out) {
  if (!buf || length < kFileSpecSize) return RM_STATUS_INVALID_LAYOUT;
  Layout& L = *out;
  L.recordLength = GetU16(buf, KDX_FS_RECORD_LENGTH);
  L.pageSize = GetU16(buf, KDX_FS_PAGE_SIZE);
  L.fileFlags = GetU16(buf, KDX_FS_FILE_FLAGS);
  L.variable = (L.fileFlags & KDX_FF_VARIABLE) != 0;
  size_t keyCount = GetU8(buf, KDX_FS_KEY_COUNT);
  if (keyCount > kMaxKeys) return RM_STATUS_INVALID_LAYOUT;
  if (L.pageSize < 512 || L.pageSize > 4096 || L.pageSize % 512 != 0)
    return RM_STATUS_INVALID_PAGE_SIZE;
  if (L.recordLength == 0) return RM_STATUS_INVALID_RECORD_LENGTH;

  // Walk the segments key by key.
  L.segments.clear();
  L.keys.clear();
  for (int16_t& k : L.keyByNumber) k = -1;
  bool useNumbers = (L.fileFlags & KDX_FF_USE_KEY_NUMBERS) != 0;
  size_t acsCount = 0;
  size_t s = 0;
  for (size_t k = 0; k < keyCount; ++k) {
    Key key;
    key.firstSegment = s;
    for (;;) {
      if (s >= kMaxSegments) return RM_STATUS_INVALID_LAYOUT;
      size_t at = kFileSpecSize + kSegmentSize * s;
      if (at + kSegmentSize > length) return RM_STATUS_INVALID_LAYOUT;
      const uint8_t* e = buf + at;
      Segment seg;
      uint16_t position = GetU16(e, KDX_SS_POSITION);
      seg.length = GetU16(e, KDX_SS_LENGTH);
      seg.flags = GetU16(e, KDX_SS_KEY_FLAGS);
      seg.nullValue = GetU8(e, KDX_SS_NULL_VALUE);
      if (position == 0 || seg.length == 0 ||
          static_cast<uint32_t>(position) - 1 + seg.length > L.recordLength)
        return RM_STATUS_INVALID_LAYOUT;
      seg.offset = static_cast<uint16_t>(position - 1);
      seg.kind = KindOf(seg.flags, GetU8(e, KDX_SS_EXTENDED_TYPE), seg.length);
      seg.descending = (seg.flags & KDX_KF_DESCENDING) != 0;
      seg.nullable = (seg.flags & (KDX_KF_NULL_ALL | KDX_KF_NULL_ANY)) != 0;
      // The ACS table is bound once the ACS definitions' place is known.
      if (seg.flags & KDX_KF_ALTERNATE) {
        size_t acs = (seg.flags & KDX_KF_CASE_OR_ACS_NUMBER) ? GetU8(e, KDX_SS_ACS_NUMBER) : 0;
        if (acs + 1 > acsCount) acsCount = acs + 1;
      }
      if (seg.flags & KDX_KF_NULL_ANY) key.nullKind = NullKind::kAnySegment;
      else if ((seg.flags & KDX_KF_NULL_ALL) && key.nullKind == NullKind::kNone)
        key.nullKind = NullKind::kAllSegments;
      if (key.segmentCount == 0) {
        key.duplicates = (seg.flags & KDX_KF_DUPLICATES) != 0;
        key.number = useNumbers ? GetU8(e, KDX_SS_KEY_NUMBER) : static_cast<uint8_t>(k);
      }
      key.length += seg.length;
      ++key.segmentCount;
      L.segments.push_back(seg);
      ++s;
      if (!(seg.flags & KDX_KF_SEGMENTED)) break;
    }
    if (key.number >= kMaxKeys || L.keyByNumber[key.number] >= 0)
      return RM_STATUS_INVALID_KEY_NUMBER;
    L.keyByNumber[key.number] = static_cast<int16_t>(k);
    L.keys.push_back(key);
  }
  size_t acsStart = kFileSpecSize + kSegmentSize * s;
  if (acsCount > kMaxKeys || acsStart + kAcsSize * acsCount > length)
    return RM_STATUS_INVALID_LAYOUT;
  for (size_t a = 0; a < acsCount; ++a) {
    uint8_t kind = buf[acsStart + kAcsSize * a + KDX_ACS_KIND];
    if (kind != KDX_ACS_KIND_TABLE && kind != KDX_ACS_KIND_INTERNATIONAL)
      return RM_STATUS_INVALID_LAYOUT;
  }

  // Fold tables: text segments only.
  for (Segment& seg : L.segments) {
    bool text = seg.kind == SegmentKind::kString || seg.kind == SegmentKind::kLstring ||
                seg.kind == SegmentKind::kZstring;
    IdentityTable(&seg.fold);
    if (!text) continue;
    if (seg.flags & KDX_KF_ALTERNATE) {
      // Re-read the segment's ACS number from its entry.
      size_t index = static_cast<size_t>(&seg - L.segments.data());
      const uint8_t* e = buf + kFileSpecSize + kSegmentSize * index;
      size_t acs = (seg.flags & KDX_KF_CASE_OR_ACS_NUMBER) ? GetU8(e, KDX_SS_ACS_NUMBER) : 0;
      const uint8_t* def = buf + acsStart + kAcsSize * acs;
      if (def[KDX_ACS_KIND] == KDX_ACS_KIND_TABLE)
        std::memcpy(seg.fold.data(), def + KDX_ACS_TABLE, 256);
      else
        UpperCaseTable(&seg.fold);
    } else if (seg.flags & KDX_KF_CASE_OR_ACS_NUMBER) {
      UpperCaseTable(&seg.fold);
    }
  }

  // Page-size rules.
  uint32_t usable = L.pageSize - kPageOverhead;
  if (L.recordLength > usable) return RM_STATUS_RECORD_DOES_NOT_FIT;
  uint32_t all = 0;
  for (const Key& key : L.keys) {
    if (key.length + kKeyEntryOverhead > usable) return RM_STATUS_KEY_TOO_LONG;
    all += key.length + kKeyEntryOverhead;
  }
  if (all > usable) return RM_STATUS_KEYS_DO_NOT_FIT;

  // The stored copy: counts zeroed, the engine's version, assigned numbers.
  size_t total = acsStart + kAcsSize * acsCount;
  L.stored.assign(buf, buf + total);
  uint8_t* st = L.stored.data();
  PutU8(st, KDX_FS_FILE_VERSION, kReportedFileVersion);
  PutU32(st, KDX_FS_RECORD_COUNT, 0);
  for (const Key& key : L.keys) {
    for (size_t i = 0; i < key.segmentCount; ++i) {
      uint8_t* e = st + kFileSpecSize + kSegmentSize * (key.firstSegment + i);
      PutU32(e, KDX_SS_UNIQUE_COUNT, 0);
      PutU8(e, KDX_SS_KEY_NUMBER, key.number);
    }
  }
  return RM_STATUS_OK;
}

void NormalizeKey(const Layout& layout, const Key& k, const uint8_t* record, uint8_t* out) {
  for (size_t i = 0; i < k.segmentCount; ++i) {
    const Segment& seg = layout.segments[k.firstSegment + i];
    const uint8_t* src = record + seg.offset;
    size_t n = seg.length;
    switch (seg.kind) {
      case SegmentKind::kString:
        for (size_t j = 0; j < n; ++j) out[j] = seg.fold[src[j]];
        break;
      case SegmentKind::kLstring: {
        size_t cap = n - 1;
        size_t len = src[0] < cap ? src[0] : cap;
        for (size_t j = 0; j < len; ++j) out[j] = seg.fold[src[1 + j]];
        std::memset(out + len, 0, cap - len);
        out[cap] = static_cast<uint8_t>(len);
        break;
      }
      case SegmentKind::kZstring: {
        size_t len = 0;
        while (len < n && src[len] != 0) ++len;
        for (size_t j = 0; j < len; ++j) out[j] = seg.fold[src[j]];
        std::memset(out + len, 0, n - len);
        break;
      }
      case SegmentKind::kSigned:
        for (size_t j = 0; j < n; ++j) out[j] = src[n - 1 - j];
        out[0] ^= 0x80;
        break;
      case SegmentKind::kUnsigned:
        for (size_t j = 0; j < n; ++j) out[j] = src[n - 1 - j];
        break;
      case SegmentKind::kFloat:
        for (size_t j = 0; j < n; ++j) out[j] = src[n - 1 - j];
        if (out[0] & 0x80) {
          for (size_t j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(~out[j]);
        } else {
          out[0] ^= 0x80;
        }
        break;
      case SegmentKind::kBytes:
        std::memcpy(out, src, n);
        break;
    }
    if (seg.descending)
      for (size_t j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(~out[j]);
    out += n;
  }
}

void RawKey(const Layout& layout, const Key& k, const uint8_t* record, uint8_t* out,
            size_t room) {
  for (size_t i = 0; i < k.segmentCount && room > 0; ++i) {
    const Segment& seg = layout.segments[k.firstSegment + i];
    size_t n = seg.length < room ? seg.length : room;
    std::memcpy(out, record + seg.offset, n);
    out += n;
    room -= n;
  }
}

bool KeyIsNull(const Layout& layout, const Key& k, const uint8_t* record) {
  if (k.nullKind == NullKind::kNone) return false;
  bool any = false, all = true;
  for (size_t i = 0; i < k.segmentCount; ++i) {
    const Segment& seg = layout.segments[k.firstSegment + i];
    const uint8_t* src = record + seg.offset;
    bool filled = seg.nullable;
    for (size_t j = 0; filled && j < seg.length; ++j) filled = src[j] == seg.nullValue;
    any = any || filled;
    all = all && filled;
  }
  return k.nullKind == NullKind::kAnySegment ? any : all;
}

}  // namespace rm
