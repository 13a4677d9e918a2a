// Calls a function with raw 32-bit argument slots and measures how far the
// stack pointer moved across the call (0 when the callee removed exactly
// the slots it was given, as every stdcall export must).
#ifndef KDX_TESTS_STDCALL_PROBE_H_
#define KDX_TESTS_STDCALL_PROBE_H_

#include <cstdint>

extern "C" uint32_t CallWithSlots(const void* fn, const uint32_t* slots, int32_t count,
                                  int32_t* stackDelta);

#endif  // KDX_TESTS_STDCALL_PROBE_H_
