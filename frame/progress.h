// The pieces of the progress-callback protocol that every record loop
// shares: the interval rule, the unlock / call / lock-again step around one
// callback call, and the result change when the final call cancels.
#ifndef KDX_FRAME_PROGRESS_H_
#define KDX_FRAME_PROGRESS_H_

#include <cstdint>

#include "frame/tracker.h"
#include "kdxut32.h"

namespace kdx {

// The low 16 bits of an interval slot; 0 becomes 1 when `zeroMeansOne`.
uint16_t EffectiveInterval(uint32_t slot, bool zeroMeansOne);

enum class ProgressOutcome {
  kGoOn,          // called, answer was not a cancel, buffer locked again
  kCancelled,     // the callback answered 4006
  kUnlockFailed,  // the buffer could not be unlocked; no call was made
  kRelockFailed,  // called, but locking again yielded no address
};

struct ProgressStep {
  ProgressOutcome outcome;
  int16_t answer;  // the callback's answer (when it was called)
  void* address;   // the buffer's address after the step (null unless locked)
};

// Unlocks `buffer`, calls `callback(count, userValue)`, and locks the buffer
// again, taking the address the lock yields. After a cancel the buffer is
// locked again only when `relockOnCancel`.
ProgressStep ProgressCall(BufferHandle* buffer, ProgressCallback callback, uint32_t count,
                          uint32_t userValue, bool relockOnCancel);

// Applies the answer of the final callback call to the result in force: a
// cancel turns 4002 into 4063, 4004 into 4062, and any other result into
// 4000 with detail 4006. Any other answer changes nothing.
void ApplyFinalAnswer(int16_t answer, uint16_t* result, int32_t* detail);

}  // namespace kdx

#endif  // KDX_FRAME_PROGRESS_H_
