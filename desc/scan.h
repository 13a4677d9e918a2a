// The number conversions of description files, in our own code so that
// every build reads a description the same way whatever its C runtime.
//
// An unsigned number is one or more decimal digits; no sign is accepted.
// A signed number is an optional '+' or '-' followed by decimal digits. A
// hexadecimal number is one or more hexadecimal digits of either case,
// optionally after "0x" or "0X" (the prefix counts only when a hexadecimal
// digit follows it; otherwise the "0" is the number). Every digit of the
// run is consumed. Leading zeros are allowed. A number whose value does not
// fit its 16-bit field (above 65535 unsigned or hexadecimal, outside -32768
// to 32767 signed) is not reduced: it is reported as out of range, and the
// description reader rejects it as an invalid value, so a mistyped length
// or position never becomes a different, plausible one.
#ifndef KDX_DESC_SCAN_H_
#define KDX_DESC_SCAN_H_

#include <cstddef>
#include <cstdint>

namespace kdx {

enum class ScanResult {
  kRead,        // a number was read
  kNone,        // no digits where the number should stand
  kEnd,         // the input ended before the number began
  kOutOfRange,  // digits were read, but the value does not fit 16 bits
};

inline bool IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }

inline int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A Source offers Peek() (next byte, -1 at the end) and Advance().
// Reads a decimal number at the source's position; with `allowSign`, an
// optional sign first (consumed only when a digit follows it). The value,
// when read, goes to *value (-32768..32767 signed, 0..65535 unsigned).
template <class Source>
ScanResult ScanDecimal(Source& src, bool allowSign, int32_t* value) {
  int c = src.Peek();
  if (c < 0) return ScanResult::kEnd;
  bool negative = false;
  if (allowSign && (c == '+' || c == '-')) {
    // A lone sign is no number: look one byte further before consuming it.
    if (!src.DigitFollows()) return ScanResult::kNone;
    negative = c == '-';
    src.Advance();
    c = src.Peek();
  }
  if (!IsDecimalDigit(c)) return ScanResult::kNone;
  const int32_t limit = !allowSign ? 65535 : negative ? 32768 : 32767;
  int32_t v = 0;
  bool over = false;
  while (IsDecimalDigit(c)) {
    if (!over) {
      v = v * 10 + (c - '0');
      if (v > limit) over = true;
    }
    src.Advance();
    c = src.Peek();
  }
  if (over) return ScanResult::kOutOfRange;
  *value = negative ? -v : v;
  return ScanResult::kRead;
}

// A NUL-terminated string as a Source.
struct StringSource {
  const char* p;
  int Peek() const { return *p == '\0' ? -1 : static_cast<unsigned char>(*p); }
  void Advance() {
    if (*p != '\0') ++p;
  }
  bool DigitFollows() const { return *p != '\0' && IsDecimalDigit(p[1]); }
};

// Conversions of an item's value text (the rest of its token); text after
// the number is ignored. *length, when given, receives how many characters
// the number took.
ScanResult ScanUnsigned16(const char* text, uint16_t* value, size_t* length = nullptr);
ScanResult ScanHex16(const char* text, uint16_t* value, size_t* length = nullptr);

}  // namespace kdx

#endif  // KDX_DESC_SCAN_H_
