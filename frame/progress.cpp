// Shared steps of the progress-callback protocol.
#include "frame/progress.h"

namespace kdx {

// Bits above the low 16 are dropped before the zero test, so a slot of 0x10000 gives 0, or 1 with
// `zeroMeansOne`.
uint16_t EffectiveInterval(uint32_t slot, bool zeroMeansOne) {
  uint16_t interval = static_cast<uint16_t>(slot & 0xFFFF);
  if (interval == 0 && zeroMeansOne) interval = 1;
  return interval;
}

ProgressStep ProgressCall(BufferHandle* buffer, ProgressCallback callback, uint32_t count,
                          uint32_t userValue, bool relockOnCancel) {
  ProgressStep step{ProgressOutcome::kGoOn, 0, nullptr};
  if (!BufferUnlock(buffer)) {
    step.outcome = ProgressOutcome::kUnlockFailed;
    return step;
  }
  step.answer = callback(count, userValue);
  bool cancelled = step.answer == KDX_CANCEL_REQUEST;
  if (cancelled) step.outcome = ProgressOutcome::kCancelled;
  if (!cancelled || relockOnCancel) {
    step.address = BufferLock(buffer);
    // A cancel outranks a failed relock: the outcome stays kCancelled and only the null address
    // shows that the buffer is not locked.
    if (step.address == nullptr && !cancelled) step.outcome = ProgressOutcome::kRelockFailed;
  }
  return step;
}

void ApplyFinalAnswer(int16_t answer, uint16_t* result, int32_t* detail) {
  if (answer != KDX_CANCEL_REQUEST) return;
  // Both failure cases leave *detail alone, so the code of the original failure survives the
  // cancel; the default case overwrites it, even after KDX_OK.
  switch (*result) {
    case KDX_RECMGR_FAILED: *result = KDX_CANCEL_AFTER_RECMGR; break;
    case KDX_FAILED: *result = KDX_CANCEL_AFTER_FAILURE; break;
    default:
      *result = KDX_CANCELLED;
      *detail = KDX_D_CANCELLED;
      break;
  }
}

}  // namespace kdx
