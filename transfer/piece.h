// The two descriptors that let records outgrow the transfer buffer: the
// piece descriptor at the start of a direct read's data buffer (read the
// next bytes of the current record) and the append descriptor in front of
// the bytes that an append adds at the end of the current record.
#ifndef KDX_TRANSFER_PIECE_H_
#define KDX_TRANSFER_PIECE_H_

#include <cstddef>
#include <cstdint>

#include "frame/bytes.h"

namespace kdx {

// Piece descriptor: six u32 fields.
constexpr size_t kPieceDescriptorSize = 24;
constexpr size_t kPiecePosition = 0;
constexpr size_t kPieceTagField = 4;
constexpr size_t kPieceCountField = 8;
constexpr size_t kPieceOffsetField = 12;
constexpr size_t kPieceWantedField = 16;
constexpr size_t kPieceReservedField = 20;
constexpr uint32_t kPieceTag = 0xC0000000u;

// Append descriptor: five u32 fields, the bytes follow directly.
constexpr size_t kAppendDescriptorSize = 20;
constexpr size_t kAppendTagField = 0;
constexpr size_t kAppendCountField = 4;
constexpr size_t kAppendOffsetField = 8;
constexpr size_t kAppendLengthField = 12;
constexpr size_t kAppendReservedField = 16;
constexpr uint32_t kAppendTag = 0xA0000000u;

inline void PutPieceDescriptor(void* buf, uint32_t position, uint32_t wanted) {
  PutU32(buf, kPiecePosition, position);
  PutU32(buf, kPieceTagField, kPieceTag);
  PutU32(buf, kPieceCountField, 1);
  PutU32(buf, kPieceOffsetField, 0);
  PutU32(buf, kPieceWantedField, wanted);
  PutU32(buf, kPieceReservedField, 0);
}

inline void PutAppendDescriptor(void* buf, uint32_t length) {
  PutU32(buf, kAppendTagField, kAppendTag);
  PutU32(buf, kAppendCountField, 1);
  PutU32(buf, kAppendOffsetField, 0);
  PutU32(buf, kAppendLengthField, length);
  PutU32(buf, kAppendReservedField, 0);
}

}  // namespace kdx

#endif  // KDX_TRANSFER_PIECE_H_
