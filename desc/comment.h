// The leading comment of a description file: "/*" as the first item of
// the file, then text up to the first "*/". The text is at most 5119 bytes:
// the end mark is searched for in the 5119 bytes after "/*", and when it is
// not among them, the next item after those bytes must be "*/" itself.
#ifndef KDX_DESC_COMMENT_H_
#define KDX_DESC_COMMENT_H_

#include <cstdint>

#include "desc/text_reader.h"

namespace kdx {

constexpr size_t kCommentWindow = 5119;

// Reads the leading comment from the start of the file into `text` (room
// for 5120 bytes): the comment's text and a NUL, or just a NUL when the
// file has no comment; no other byte of `text` is written. Leaves the file
// after the end mark, or at its start when there is no comment. Returns 0,
// 4045 (no end mark) or 4030 (positioning failed).
int32_t ReadLeadingComment(TextReader* reader, char* text);

}  // namespace kdx

#endif  // KDX_DESC_COMMENT_H_
