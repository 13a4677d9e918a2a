// Tracked memory: every live allocation of the library is recorded in one
// process-wide tracker table. Tracked blocks carry a 6-byte header (tag
// 0x4365, then the index of their tracker entry); buffer handles hold a
// large buffer that callers lock to get its address and unlock around every
// progress callback call.
//
// The table starts with 25 entries, grows by 25 whenever an add finds every
// entry in use (existing indexes never move), hands out free entries from
// the top down (the first item in a fresh table gets index 24), and is freed
// as soon as the last entry is removed. A busy flag taken with an atomic
// test-and-set guards it; waiters yield the processor.
#ifndef KDX_FRAME_TRACKER_H_
#define KDX_FRAME_TRACKER_H_

#include <cstddef>
#include <cstdint>

namespace kdx {

constexpr uint16_t kTrackedTag = 0x4365;
constexpr size_t kTrackedHeaderSize = 6;
constexpr uint32_t kTrackerGrowEntries = 25;
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

enum TrackerKind : uint8_t { kKindFree = 0, kKindBlock = 1, kKindBuffer = 2 };

// A buffer handle: the buffer's tracker entry and its address (null when the
// handle holds none).
struct BufferHandle {
  uint32_t slot = kNoSlot;
  void* address = nullptr;
};

// Heap block of n + 6 bytes, not zero-filled, tracked; returns the address
// after the header, or null when the heap or the tracker fails.
void* TrackedAlloc(size_t n);
// 0 freed; -1 null pointer; -2 no tag or no matching entry (nothing freed).
int32_t TrackedFree(void* p);

// flag 0: zero-filled buffer of `size` bytes; other flags: left as the heap
// gives it. False (address null) when the heap or the tracker fails.
bool BufferAlloc(BufferHandle* h, size_t size, uint8_t flag);
// The handle's address, null if it holds no buffer.
void* BufferLock(BufferHandle* h);
// Always true: buffers never move.
bool BufferUnlock(BufferHandle* h);
// False (nothing freed) when slot and address do not match a buffer entry.
bool BufferFree(BufferHandle* h);

// Table routines, used by the allocators above and by the tests.
bool TrackerReserve();
bool TrackerAdd(void* address, uint8_t kind, uint32_t* slot);
bool TrackerRemove(void* address, uint32_t slot, uint8_t kind);

// Observation for tests and benchmarks.
struct TrackerState {
  bool hasTable;
  uint32_t capacity;  // entries
  uint32_t inUse;
  uint32_t highWater;  // most entries in use at once since the last reset
};
TrackerState TrackerSnapshot();
void TrackerResetHighWater();

}  // namespace kdx

#endif  // KDX_FRAME_TRACKER_H_
