// Number conversions of item values.
#include "desc/scan.h"

namespace kdx {

// Converts the number at the start of an item's value to 16 bits and reports the characters it
// took, writing the value only on success.
ScanResult ScanUnsigned16(const char* text, uint16_t* value, size_t* length) {
  StringSource src{text};
  int32_t v = 0;
  ScanResult r = ScanDecimal(src, false, &v);
  if (length != nullptr) *length = static_cast<size_t>(src.p - text);
  if (r == ScanResult::kRead) *value = static_cast<uint16_t>(v);
  return r == ScanResult::kEnd ? ScanResult::kNone : r;
}

ScanResult ScanHex16(const char* text, uint16_t* value, size_t* length) {
  const char* p = text;
  // The prefix counts only before a hex digit: "0xg" reads as 0, with length 1.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigitValue(p[2]) >= 0) p += 2;
  if (HexDigitValue(*p) < 0) return ScanResult::kNone;
  uint32_t v = 0;
  bool over = false;
  for (int d; (d = HexDigitValue(*p)) >= 0; ++p) {
    // Further digits still count towards the length, but v stops growing and cannot wrap.
    if (over) continue;
    v = v * 16 + static_cast<uint32_t>(d);
    if (v > 0xFFFF) over = true;
  }
  if (length != nullptr) *length = static_cast<size_t>(p - text);
  if (over) return ScanResult::kOutOfRange;
  *value = static_cast<uint16_t>(v);
  return ScanResult::kRead;
}

}  // namespace kdx
