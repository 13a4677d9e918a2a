// Argument checks of the exported operations.
#ifndef KDX_FRAME_CHECK_H_
#define KDX_FRAME_CHECK_H_

#include <cstdint>

namespace kdx {

constexpr uint16_t kAccessRead = 1;
constexpr uint16_t kAccessWrite = 2;
constexpr uint16_t kAccessReadWrite = 3;

// 8 when the flags are 0 or hold a bit other than read (1) and write (2);
// else 2 for a null pointer; else 0. The size is not examined.
int CheckPointer(const void* p, uint32_t size, uint16_t flags);

// Checks the string with CheckPointer (size 1); when that passes, counts the
// bytes before its NUL and stores the count through `length` if that pointer
// itself passes the check. The count saturates at 65535, so a longer string
// can never wrap below a limit. Returns the string's check code.
int CheckedLength(const char* s, uint16_t flags, uint16_t* length);

// True when the optional name is absent, or present with at most `limit`
// characters.
bool OptionalNameFits(const char* s, uint16_t limit);
// True when the name is present with at most `limit` characters.
bool RequiredNameFits(const char* s, uint16_t limit);

}  // namespace kdx

#endif  // KDX_FRAME_CHECK_H_
