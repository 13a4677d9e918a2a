// The report's printf-style formatter: digits, padding and text pieces
// produced by our own code, so native and Windows builds write the same bytes.
#include "report/text_format.h"

namespace kdx {

namespace {

// Walks a format once, sending literal runs straight to a sink and parsing each conversion into a
// small record that steers the number or text output. Both kinds end in one padding routine.
// Arguments are used from left to right and checked against their conversion; surplus ones are
// ignored. Pieces leave as they are produced, so a failure does not take back earlier output.
// Appending to a buffer takes the same path with a sink that cuts off instead of refusing.
struct Conversion {
  bool left = false;
  bool zero = false;
  unsigned width = 0;
  bool hasPrecision = false;
  unsigned precision = 0;
  char conversion = 0;
};

// Parses the conversion that starts after a '%'; returns where it ends.
const char* ParseConversion(const char* p, Conversion* conv) {
  // Zeros count as flags only before the width: "%05d" sets zero and width 5, while the 0 in
  // "%10lu" belongs to the width.
  for (;; ++p) {
    if (*p == '-') conv->left = true;
    else if (*p == '0') conv->zero = true;
    else break;
  }
  // The bound keeps the width from overflowing. After "1000" a fifth digit is left unread and
  // taken as the conversion letter, which FormatText rejects.
  while (*p >= '0' && *p <= '9' && conv->width < 1000)
    conv->width = conv->width * 10 + (*p++ - '0');
  if (*p == '.') {
    ++p;
    // A point without digits means precision 0, so "%.s" writes no text.
    conv->hasPrecision = true;
    while (*p >= '0' && *p <= '9' && conv->precision < 1000)
      conv->precision = conv->precision * 10 + (*p++ - '0');
  }
  while (*p == 'l' || *p == 'h') ++p;
  conv->conversion = *p;
  // At the end of the format the pointer stays on the NUL, so the caller never reads past it; the
  // zero conversion then counts as a bad format.
  return *p ? p + 1 : p;
}

// Works in runs of at most 16, the length of the constants: a count of 40 goes out as 16, 16 and
// 8.
bool Repeat(TextSink sink, void* context, char c, size_t count) {
  static const char kSpaces[] = "                ";
  static const char kZeros[] = "0000000000000000";
  const char* run = c == '0' ? kZeros : kSpaces;
  while (count > 0) {
    size_t n = count < 16 ? count : 16;
    if (!sink(context, run, n)) return false;
    count -= n;
  }
  return true;
}

// Writes `body` (with an optional sign before it) padded to the width.
bool EmitField(TextSink sink, void* context, const Conversion& conv, const char* sign,
               const char* body, size_t bodyLength, bool zeroAllowed) {
  size_t signLength = sign ? 1 : 0;
  size_t used = signLength + bodyLength;
  size_t pad = conv.width > used ? conv.width - used : 0;
  // Left alignment overrides the zero flag. With width 6, -42 becomes "   -42", or "-00042" with
  // zeros, which is why the sign goes out between the two kinds of padding.
  bool zeros = conv.zero && !conv.left && zeroAllowed;
  if (pad && !conv.left && !zeros && !Repeat(sink, context, ' ', pad)) return false;
  if (sign && !sink(context, sign, 1)) return false;
  if (pad && zeros && !Repeat(sink, context, '0', pad)) return false;
  if (bodyLength && !sink(context, body, bodyLength)) return false;
  if (pad && conv.left && !Repeat(sink, context, ' ', pad)) return false;
  return true;
}

bool EmitNumber(TextSink sink, void* context, const Conversion& conv, int64_t value) {
  uint64_t magnitude;
  const char* sign = nullptr;
  unsigned base = conv.conversion == 'x' ? 16 : 10;
  if (conv.conversion == 'd' || conv.conversion == 'i') {
    int32_t v = static_cast<int32_t>(value);
    if (v < 0) sign = "-";
    // Negating in 64 unsigned bits also works for the lowest 32-bit value, whose magnitude
    // 2147483648 does not fit in int32_t.
    magnitude = v < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(v))
                      : static_cast<uint64_t>(v);
  } else {
    magnitude = static_cast<uint32_t>(value);  // unsigned conversions take 32 bits
  }
  char digits[24];
  size_t n = 0;
  // Digits come out lowest first and are reversed below. Zero yields none here; the minimum of one
  // digit supplies its "0", unless the precision is 0.
  while (magnitude != 0) {
    digits[n++] = "0123456789abcdef"[magnitude % base];
    magnitude /= base;
  }
  unsigned minDigits = conv.hasPrecision ? conv.precision : 1;
  // Keeps the padding within the 24-byte arrays; a 32-bit value itself needs at most 10 digits.
  if (minDigits > 20) minDigits = 20;
  while (n < minDigits) digits[n++] = '0';
  char body[24];
  for (size_t i = 0; i < n; ++i) body[i] = digits[n - 1 - i];
  return EmitField(sink, context, conv, sign, body, n, !conv.hasPrecision);
}

bool EmitText(TextSink sink, void* context, const Conversion& conv, const char* text) {
  size_t n = 0;
  while ((!conv.hasPrecision || n < conv.precision) && text[n] != '\0') ++n;
  return EmitField(sink, context, conv, nullptr, text, n, false);
}

bool BufferSink(void* context, const char* bytes, size_t count) {
  TextBuffer* b = static_cast<TextBuffer*>(context);
  // One byte is held back for the NUL. The subtraction relies on the length being below the
  // capacity, which FormatAppend ensures first.
  size_t room = b->capacity - 1 - b->length;
  size_t n = count < room ? count : room;
  for (size_t i = 0; i < n; ++i) b->bytes[b->length + i] = bytes[i];
  b->length += n;
  // Cut-off text still counts as success, so truncation is not reported to the caller.
  return true;
}

}  // namespace

FormatStatus FormatText(TextSink sink, void* context, const char* format, FormatArgs args) {
  const FormatArg* arg = args.begin();
  const char* p = format;
  while (*p) {
    const char* literal = p;
    while (*p && *p != '%') ++p;
    if (p > literal && !sink(context, literal, static_cast<size_t>(p - literal)))
      return FormatStatus::kSinkFailed;
    if (*p == '\0') break;
    Conversion conv;
    p = ParseConversion(p + 1, &conv);
    bool ok;
    switch (conv.conversion) {
      case '%':
        ok = sink(context, "%", 1);
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
        if (arg == args.end() || arg->isText) return FormatStatus::kBadFormat;
        ok = EmitNumber(sink, context, conv, (arg++)->number);
        break;
      case 's':
        if (arg == args.end() || !arg->isText || arg->text == nullptr)
          return FormatStatus::kBadFormat;
        ok = EmitText(sink, context, conv, (arg++)->text);
        break;
      default:
        return FormatStatus::kBadFormat;
    }
    if (!ok) return FormatStatus::kSinkFailed;
  }
  return FormatStatus::kOk;
}

FormatStatus FormatAppend(TextBuffer* buffer, const char* format, FormatArgs args) {
  if (buffer->length >= buffer->capacity) buffer->length = buffer->capacity - 1;
  FormatStatus s = FormatText(BufferSink, buffer, format, args);
  // Also runs after a bad format, so the buffer then holds the text produced up to that point.
  buffer->bytes[buffer->length] = '\0';
  return s;
}

}  // namespace kdx
