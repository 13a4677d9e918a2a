// CheckPointer, CheckedLength and the name-limit helpers built on them.
#include "frame/check.h"

#include <cstddef>

namespace kdx {

int CheckPointer(const void* p, uint32_t /*size*/, uint16_t flags) {
  // Flags are tested before the pointer, so a null pointer with flags 4 gives 8, not 2.
  if (flags == 0 || (flags & ~kAccessReadWrite) != 0) return 8;
  if (p == nullptr) return 2;
  return 0;
}

int CheckedLength(const char* s, uint16_t flags, uint16_t* length) {
  int code = CheckPointer(s, 1, flags);
  if (code != 0) return code;
  size_t n = 0;
  while (s[n] != '\0' && n < 0xFFFF) ++n;
  // A null `length` drops the count without an error; the caller still gets 0.
  if (CheckPointer(length, 2, kAccessWrite) == 0) *length = static_cast<uint16_t>(n);
  return 0;
}

bool RequiredNameFits(const char* s, uint16_t limit) {
  uint16_t n = 0;
  // Limits must stay below 65535, where the count saturates.
  return CheckedLength(s, kAccessRead, &n) == 0 && n <= limit;
}

bool OptionalNameFits(const char* s, uint16_t limit) {
  return s == nullptr || RequiredNameFits(s, limit);
}

}  // namespace kdx
