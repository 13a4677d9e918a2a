// The description writer: writes a statistics buffer back out as a
// description file that KDXDescToStat reads, the inverse of the reader. It
// is part of the library's core, not an export: no operation calls it, and
// kdxutil links it for its schema and describe --normalize commands. It
// takes its arguments as the exported operations do (seven 32-bit slots,
// stdcall on 32-bit Windows).
#ifndef KDX_DESC_STAT_TO_DESC_H_
#define KDX_DESC_STAT_TO_DESC_H_

#include <cstdint>

#include "kdxut32.h"

namespace kdx {

// Writes `statBuffer` (layoutType 1: a whole file, its FileSpec and the
// segments of keyCount keys; 2: the segments of one key) as the description
// file `fileName`, created or truncated:
// - the leading comment "/*", `commentText` unchanged, "*/" and two CR LF,
//   unless the text is empty (a null commentText is an empty text);
// - for layout type 1 the file-level group, then one group per segment;
//   an alternate segment's group ends with its key's ACS clause from
//   `acsSources` (the source list KDXDescToStat hands back; read only for
//   alternate segments), none for a key whose entry is 0. The ACS
//   definitions of the buffer are not read.
// Items run at most 70 characters a line; every group ends with an empty
// line. A segment with both null key flags is written with "manual=y
// null=y", which "nullkey=" cannot express.
//
// Returns 0 with *status 0, or 4004 with the detail in *status:
//   4028 statBuffer null, 4029 fileName null, 4027 layoutType not 1 or 2,
//   4026 commentText longer than 5119 characters, or holding "*/" (the
//        reader would end the comment there and read the rest as items),
//   4037 the keys do not end within 119 segments,
//   (checked in this order, before the file is created), then
//   4030 the file cannot be created, a write fails, or the close fails,
//   4031 acsSources is null where an alternate segment needs its key's
//        entry, or an entry up to that key's has an unknown kind byte or a
//        file name that does not end within 256 characters, or the key's
//        own file name is empty or holds whitespace.
// A null status returns 4066 and stores nothing. Once created, the file is
// closed on every path; a partly written file is left in place.
//
// A comment of exactly 5118 characters is written, though the reader
// refuses it (4045): its "*/" straddles the reader's 5119-byte window.
uint16_t KDX_API StatToDesc(uint32_t reserved, const void* statBuffer, const char* commentText,
                            const void* acsSources, const char* fileName, uint32_t layoutType,
                            int32_t* status);

}  // namespace kdx

#endif  // KDX_DESC_STAT_TO_DESC_H_
