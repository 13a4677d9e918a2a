/* rmapi32.h -- call interface of the record manager engine.

   One call entry takes an operation code, the caller's 128-byte position
   block, a data buffer with its length (in: bytes available or supplied;
   out: bytes returned), a key buffer with its length, and a key number
   passed as one byte (-1 as 255, -2 as 254).  It returns a 16-bit status,
   0 on success.  On 32-bit Windows the entry is stdcall and exported from
   rmapi32.dll at ordinal 1 only (2: version query, 3: engine stop). */
#ifndef RMAPI32_H_
#define RMAPI32_H_

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define RM_API __stdcall
#else
#define RM_API
#endif

#if defined(_WIN32)
#define RM_EXPORT
#elif defined(RMAPI32_BUILDING)
#define RM_EXPORT __attribute__((visibility("default")))
#else
#define RM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The call entry (ordinal 1). */
RM_EXPORT uint16_t RM_API RmCall(uint16_t operation, void *positionBlock, void *dataBuffer,
                                 uint32_t *dataLength, void *keyBuffer, uint8_t keyLength,
                                 uint8_t keyNumber);
/* Version query (ordinal 2): the engine's version, major in the high byte. */
RM_EXPORT uint32_t RM_API RmCall2(void);
/* Engine stop (ordinal 3): closes every file still open; returns a status. */
RM_EXPORT uint16_t RM_API RmCall3(void);

#ifdef __cplusplus
}
#endif

#endif /* RMAPI32_H_ */
