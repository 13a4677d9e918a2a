// Reading the leading comment of a description file.
#include "desc/comment.h"

#include <cstring>

#include "kdxut32.h"

namespace kdx {

namespace {

// Reads a whitespace-delimited item of at most two bytes, as the comment
// marks are read: leading whitespace skipped, then up to two bytes of
// non-whitespace. `out` receives them NUL-terminated.
void ReadMark(TextReader* reader, char out[3]) {
  reader->SkipSpace();
  size_t n = 0;
  for (int c; n < 2 && (c = reader->Peek()) >= 0 && !IsDescSpace(c); reader->Advance())
    out[n++] = static_cast<char>(c);
  out[n] = '\0';
}

// Offset of the first "*/" in the n bytes at p, or n when there is none.
size_t FindEndMark(const char* p, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i)
    if (p[i] == '*' && p[i + 1] == '/') return i;
  return n;
}

}  // namespace

int32_t ReadLeadingComment(TextReader* reader, char* text) {
  text[0] = '\0';
  reader->SkipSpace();
  if (reader->Peek() < 0) return 0;  // only whitespace: no comment, no item
  char mark[3];
  ReadMark(reader, mark);
  if (std::strcmp(mark, "/*") != 0)
    return reader->Seek(0) ? 0 : KDX_D_TEXT_FILE;

  char window[kCommentWindow];
  int64_t windowStart = reader->Position();
  size_t n = reader->Read(window, kCommentWindow);
  size_t end = FindEndMark(window, n);
  if (end < n) {
    std::memcpy(text, window, end);
    text[end] = '\0';
    return reader->Seek(windowStart + static_cast<int64_t>(end) + 2) ? 0 : KDX_D_TEXT_FILE;
  }
  ReadMark(reader, mark);
  if (std::strcmp(mark, "*/") != 0) return KDX_D_COMMENT_UNCLOSED;
  std::memcpy(text, window, n);
  text[n] = '\0';
  return 0;
}

}  // namespace kdx
