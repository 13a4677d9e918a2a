// The tracker table, tracked blocks and buffer handles.
//
// An entry is one kind byte followed directly by an address (4 bytes on the
// 32-bit build, 8 on 64-bit); indexes, capacity steps and results are the
// same on both.
#include "frame/tracker.h"

#include <atomic>
#include <cstring>

#include "frame/bytes.h"
#include "frame/platform.h"

namespace kdx {

namespace {

constexpr size_t kEntrySize = 1 + sizeof(void*);
constexpr size_t kGrowBytes = kTrackerGrowEntries * kEntrySize;

std::atomic_flag g_busy = ATOMIC_FLAG_INIT;
uint8_t* g_table = nullptr;
size_t g_tableSize = 0;
uint32_t g_capacity = kTrackerGrowEntries;
uint32_t g_inUse = 0;
uint32_t g_highWater = 0;

// Holds the busy flag for the life of the object.
class BusyGuard {
 public:
  BusyGuard() {
    while (g_busy.test_and_set(std::memory_order_acquire)) ThreadYield();
  }
  ~BusyGuard() { g_busy.clear(std::memory_order_release); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
};

uint8_t EntryKind(uint32_t i) { return g_table[i * kEntrySize]; }

void* EntryAddress(uint32_t i) {
  void* a;
  std::memcpy(&a, g_table + i * kEntrySize + 1, sizeof a);
  return a;
}

void SetEntry(uint32_t i, uint8_t kind, void* address) {
  g_table[i * kEntrySize] = kind;
  std::memcpy(g_table + i * kEntrySize + 1, &address, sizeof address);
}

}  // namespace

bool TrackerReserve() {
  BusyGuard guard;
  if (g_table == nullptr) {
    uint8_t* t = static_cast<uint8_t*>(HeapAllocateZero(kGrowBytes));
    if (t == nullptr) return false;
    g_table = t;
    g_tableSize = kGrowBytes;
    return true;
  }
  if (g_inUse < g_capacity) return true;
  size_t newSize = g_tableSize + kGrowBytes;
  uint8_t* t = static_cast<uint8_t*>(HeapAllocateZero(newSize));
  if (t == nullptr) return false;
  std::memcpy(t, g_table, g_tableSize);
  HeapRelease(g_table);
  g_table = t;
  g_tableSize = newSize;
  g_capacity = static_cast<uint32_t>(newSize / kEntrySize);
  return true;
}

// Between the reserve and the scan another thread may take the entry just
// reserved, or free the table: the add then reserves again, so that a busy
// moment of other threads never reads as memory that could not be had.
// Only a reserve that fails (the heap) fails the add.
bool TrackerAdd(void* address, uint8_t kind, uint32_t* slot) {
  *slot = kNoSlot;
  for (;;) {
    if (!TrackerReserve()) return false;
    BusyGuard guard;
    if (g_table == nullptr) continue;
    for (uint32_t i = g_capacity; i-- > 0;) {
      if (EntryKind(i) == kKindFree) {
        SetEntry(i, kind, address);
        ++g_inUse;
        if (g_inUse > g_highWater) g_highWater = g_inUse;
        *slot = i;
        return true;
      }
    }
  }
}

bool TrackerRemove(void* address, uint32_t slot, uint8_t kind) {
  BusyGuard guard;
  if (g_table == nullptr || slot >= g_capacity) return false;
  if (EntryKind(slot) != kind || EntryAddress(slot) != address) return false;
  SetEntry(slot, kKindFree, nullptr);
  --g_inUse;
  if (g_inUse == 0) {
    HeapRelease(g_table);
    g_table = nullptr;
    g_tableSize = 0;
    g_capacity = kTrackerGrowEntries;
  }
  return true;
}

void* TrackedAlloc(size_t n) {
  if (n > SIZE_MAX - kTrackedHeaderSize) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(HeapAllocate(n + kTrackedHeaderSize));
  if (block == nullptr) return nullptr;
  uint32_t slot;
  if (!TrackerAdd(block, kKindBlock, &slot)) {
    HeapRelease(block);
    return nullptr;
  }
  PutU16(block, 0, kTrackedTag);
  PutU32(block, 2, slot);
  return block + kTrackedHeaderSize;
}

int32_t TrackedFree(void* p) {
  if (p == nullptr) return -1;
  uint8_t* block = static_cast<uint8_t*>(p) - kTrackedHeaderSize;
  if (GetU16(block, 0) != kTrackedTag) return -2;
  if (!TrackerRemove(block, GetU32(block, 2), kKindBlock)) return -2;
  HeapRelease(block);
  return 0;
}

bool BufferAlloc(BufferHandle* h, size_t size, uint8_t flag) {
  h->address = flag == 0 ? HeapAllocateZero(size) : HeapAllocate(size);
  if (h->address == nullptr) return false;
  if (!TrackerAdd(h->address, kKindBuffer, &h->slot)) {
    HeapRelease(h->address);
    h->address = nullptr;
    return false;
  }
  return true;
}

void* BufferLock(BufferHandle* h) { return h->address; }

bool BufferUnlock(BufferHandle*) { return true; }

bool BufferFree(BufferHandle* h) {
  if (h->address == nullptr) return false;
  if (!TrackerRemove(h->address, h->slot, kKindBuffer)) return false;
  HeapRelease(h->address);
  h->address = nullptr;
  return true;
}

TrackerState TrackerSnapshot() {
  BusyGuard guard;
  return TrackerState{g_table != nullptr, g_capacity, g_inUse, g_highWater};
}

void TrackerResetHighWater() {
  BusyGuard guard;
  g_highWater = g_inUse;
}

}  // namespace kdx
