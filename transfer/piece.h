// Writing the two descriptors that let records outgrow the transfer buffer:
// the piece descriptor at the start of a direct read's data buffer (read the
// next bytes of the current record) and the append descriptor in front of
// the bytes that an append adds at the end of the current record. Their
// layouts are the protocol's (rm_status.h).
#ifndef KDX_TRANSFER_PIECE_H_
#define KDX_TRANSFER_PIECE_H_

#include <cstdint>

#include "frame/bytes.h"
#include "rm_status.h"

namespace kdx {

inline void PutPieceDescriptor(void* buf, uint32_t position, uint32_t wanted) {
  PutU32(buf, RM_PIECE_FIELD_POSITION, position);
  PutU32(buf, RM_PIECE_FIELD_TAG, RM_PIECE_TAG);
  PutU32(buf, RM_PIECE_FIELD_COUNT, 1);
  PutU32(buf, RM_PIECE_FIELD_OFFSET, 0);
  PutU32(buf, RM_PIECE_FIELD_WANTED, wanted);
  PutU32(buf, RM_PIECE_FIELD_RESERVED, 0);
}

inline void PutAppendDescriptor(void* buf, uint32_t length) {
  PutU32(buf, RM_APPEND_FIELD_TAG, RM_APPEND_TAG);
  PutU32(buf, RM_APPEND_FIELD_COUNT, 1);
  PutU32(buf, RM_APPEND_FIELD_OFFSET, 0);
  PutU32(buf, RM_APPEND_FIELD_LENGTH, length);
  PutU32(buf, RM_APPEND_FIELD_RESERVED, 0);
}

}  // namespace kdx

#endif  // KDX_TRANSFER_PIECE_H_
