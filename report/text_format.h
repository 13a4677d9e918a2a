// A small printf-style formatter with the same output on every C runtime.
// It knows the conversions the report uses: %d %i %u %x %s and %%, with the
// flags '-' and '0', a width, a precision, and the length letters l and h
// (which change nothing: every number is passed as a 64-bit value). A %s
// reads at most `precision` bytes, so it may point at a name that is not
// NUL-terminated.
//
// Output goes to a sink in pieces, or into a bounded buffer that is never
// written beyond its capacity.
#ifndef KDX_REPORT_TEXT_FORMAT_H_
#define KDX_REPORT_TEXT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kdx {

// One argument of a format: a number or a text.
struct FormatArg {
  FormatArg(int v) : number(v) {}
  FormatArg(unsigned v) : number(v) {}
  FormatArg(long v) : number(v) {}
  FormatArg(unsigned long v) : number(static_cast<int64_t>(v)) {}
  FormatArg(const char* s) : text(s), isText(true) {}

  int64_t number = 0;
  const char* text = nullptr;
  bool isText = false;
};

using FormatArgs = std::initializer_list<FormatArg>;

enum class FormatStatus {
  kOk,
  kSinkFailed,  // the sink refused a piece
  kBadFormat,   // unknown conversion, or an argument missing or of the wrong kind
};

// Receives the output in pieces; false stops the formatting.
using TextSink = bool (*)(void* context, const char* bytes, size_t count);

FormatStatus FormatText(TextSink sink, void* context, const char* format, FormatArgs args);

// A buffer of `capacity` bytes (at least 1) that holds `*length` bytes of
// text and its NUL.
struct TextBuffer {
  char* bytes;
  size_t capacity;
  size_t length;
};

// Appends the formatted text after the buffer's current text. What does not
// fit before the last byte is dropped; the text stays NUL-terminated.
FormatStatus FormatAppend(TextBuffer* buffer, const char* format, FormatArgs args);

}  // namespace kdx

#endif  // KDX_REPORT_TEXT_FORMAT_H_
