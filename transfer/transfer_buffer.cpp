// Acquiring, re-taking and releasing the transfer buffer.
#include "transfer/transfer_buffer.h"

#include "frame/progress.h"

namespace kdx {

TransferBuffer::Take TransferBuffer::Acquire() {
  if (!BufferAlloc(&handle_, KDX_TRANSFER_BUFFER_SIZE, 0)) return Take::kNoMemory;
  held_ = true;
  data_ = static_cast<uint8_t*>(BufferLock(&handle_));
  locked_ = data_ != nullptr;
  if (locked_) return Take::kTaken;
  // The lock failed, so locked_ is false: Release skips the unlock and only frees the block.
  Release();
  return Take::kNoAddress;
}

TransferBuffer::Report TransferBuffer::Call(ProgressCallback callback, uint32_t count,
                                            uint32_t userValue) {
  ProgressStep step = ProgressCall(&handle_, callback, count, userValue, true);
  Report r{step.outcome == ProgressOutcome::kUnlockFailed,
           step.outcome == ProgressOutcome::kCancelled, false};
  // data_ and locked_ keep their values here, so a later Release still tries to unlock.
  if (r.unlockFailed) return r;
  data_ = static_cast<uint8_t*>(step.address);
  locked_ = data_ != nullptr;
  // The block is freed at once; with held_ and locked_ both false, the caller's later Release does
  // nothing.
  if (data_ == nullptr) {
    BufferFree(&handle_);
    held_ = false;
    r.relockFailed = true;
  }
  return r;
}

bool TransferBuffer::Unlock() {
  if (!locked_) return true;
  // Cleared before the call, so a failed unlock is not tried again.
  locked_ = false;
  data_ = nullptr;
  return BufferUnlock(&handle_);
}

bool TransferBuffer::Free() {
  if (!held_) return true;
  held_ = false;
  data_ = nullptr;
  return BufferFree(&handle_);
}

// Unlocks before freeing; the flags make a repeated call harmless.
void TransferBuffer::Release() {
  Unlock();
  Free();
}

}  // namespace kdx
