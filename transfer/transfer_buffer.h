// The transfer buffer of save, load and copy: one zero-filled 57000-byte buffer
// handle, locked while records move, unlocked around each progress callback
// call and locked again afterwards, when its address may have changed.
#ifndef KDX_TRANSFER_TRANSFER_BUFFER_H_
#define KDX_TRANSFER_TRANSFER_BUFFER_H_

#include <cstdint>

#include "frame/tracker.h"
#include "kdxut32.h"

namespace kdx {

class TransferBuffer {
 public:
  enum class Take { kTaken, kNoMemory, kNoAddress };
  // Allocates and locks the buffer; a lock that yields no address frees it.
  Take Acquire();
  // The detail of a failed take: 4034 without memory, 4059 without an
  // address.
  static int32_t FailureDetail(Take t) {
    return t == Take::kNoMemory ? KDX_D_NO_MEMORY : KDX_D_LOCK;
  }
  // The locked address; null when the buffer is not held.
  uint8_t* data() const { return data_; }

  // One progress call: unlock, call, lock again. A lock that yields no
  // address frees the buffer. The buffer is taken again after a cancel too.
  struct Report {
    bool unlockFailed;  // nothing was called
    bool cancelled;     // the callback answered 4006
    bool relockFailed;  // the buffer is gone
  };
  Report Call(ProgressCallback callback, uint32_t count, uint32_t userValue);

  // Unlocks the buffer if it is locked; false when the unlock failed.
  bool Unlock();
  // Frees the buffer if it is held; false when the free failed (the buffer
  // is then left alone).
  bool Free();
  // Unlocks and frees the buffer if it is held.
  void Release();

 private:
  BufferHandle handle_;
  bool held_ = false;
  bool locked_ = false;
  uint8_t* data_ = nullptr;
};

}  // namespace kdx

#endif  // KDX_TRANSFER_TRANSFER_BUFFER_H_
