// Acquiring, re-taking and releasing the transfer buffer.
#include "transfer/transfer_buffer.h"

#include "frame/progress.h"

namespace kdx {

TransferBuffer::Take TransferBuffer::Acquire() {
  if (!BufferAlloc(&handle_, KDX_TRANSFER_BUFFER_SIZE, 0)) return Take::kNoMemory;
  held_ = true;
  data_ = static_cast<uint8_t*>(BufferLock(&handle_));
  if (data_ != nullptr) return Take::kTaken;
  Release();
  return Take::kNoAddress;
}

TransferBuffer::Report TransferBuffer::Call(ProgressCallback callback, uint32_t count,
                                            uint32_t userValue) {
  ProgressStep step = ProgressCall(&handle_, callback, count, userValue, true);
  Report r{step.outcome == ProgressOutcome::kUnlockFailed,
           step.outcome == ProgressOutcome::kCancelled, false};
  if (r.unlockFailed) return r;
  data_ = static_cast<uint8_t*>(step.address);
  if (data_ == nullptr) {
    BufferFree(&handle_);
    held_ = false;
    r.relockFailed = true;
  }
  return r;
}

void TransferBuffer::Release() {
  if (held_) {
    BufferUnlock(&handle_);
    BufferFree(&handle_);
    held_ = false;
  }
  data_ = nullptr;
}

}  // namespace kdx
