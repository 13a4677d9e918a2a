// The tracker table, tracked blocks and buffer handles: entry indexes,
// growth, release of the table, refused frees, fault injection, and many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/bytes.h"
#include "frame/heap_fault.h"
#include "frame/tracker.h"

namespace kdx {
namespace {

uint32_t SlotOf(void* p) { return GetU32(static_cast<uint8_t*>(p) - 6, 2); }

TEST(Tracker, IndexesCountDownFromTheTopAndTheTableGrowsKeepingThem) {
  ASSERT_FALSE(TrackerSnapshot().hasTable);
  std::vector<void*> blocks;
  for (int i = 0; i < 26; ++i) blocks.push_back(TrackedAlloc(10));
  EXPECT_EQ(GetU16(static_cast<uint8_t*>(blocks[0]) - 6, 0), kTrackedTag);
  EXPECT_EQ(SlotOf(blocks[0]), 24u);
  EXPECT_EQ(SlotOf(blocks[1]), 23u);
  EXPECT_EQ(SlotOf(blocks[24]), 0u);
  EXPECT_EQ(SlotOf(blocks[25]), 49u);  // the 26th grows the table to 50 entries
  TrackerState s = TrackerSnapshot();
  EXPECT_EQ(s.capacity, 50u);
  EXPECT_EQ(s.inUse, 26u);
  EXPECT_EQ(SlotOf(blocks[0]), 24u);
  for (void* b : blocks) EXPECT_EQ(TrackedFree(b), 0);
  s = TrackerSnapshot();
  EXPECT_FALSE(s.hasTable);
  EXPECT_EQ(s.capacity, 25u);
  EXPECT_EQ(s.inUse, 0u);
  void* again = TrackedAlloc(1);
  EXPECT_EQ(SlotOf(again), 24u);  // a fresh table again
  EXPECT_EQ(TrackedFree(again), 0);
}

TEST(Tracker, FreedEntriesAreReusedFromTheTop) {
  void* a = TrackedAlloc(4);
  void* b = TrackedAlloc(4);
  void* c = TrackedAlloc(4);
  EXPECT_EQ(TrackedFree(a), 0);
  void* d = TrackedAlloc(4);
  EXPECT_EQ(SlotOf(d), 24u);
  for (void* p : {b, c, d}) EXPECT_EQ(TrackedFree(p), 0);
  EXPECT_FALSE(TrackerSnapshot().hasTable);
}

TEST(Tracker, RefusedFreesLeaveEverythingAlone) {
  EXPECT_EQ(TrackedFree(nullptr), -1);
  void* keep = TrackedAlloc(8);
  uint8_t fake[32] = {};
  EXPECT_EQ(TrackedFree(fake + 6), -2);  // no tag
  PutU16(fake, 0, kTrackedTag);
  PutU32(fake, 2, SlotOf(keep));
  EXPECT_EQ(TrackedFree(fake + 6), -2);  // tag, but the entry is not this block
  EXPECT_EQ(TrackerSnapshot().inUse, 1u);
  EXPECT_EQ(TrackedFree(keep), 0);
}

TEST(Tracker, BufferHandles) {
  BufferHandle h;
  ASSERT_TRUE(BufferAlloc(&h, 57000, 0));
  EXPECT_EQ(h.slot, 24u);
  uint8_t* p = static_cast<uint8_t*>(BufferLock(&h));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < 57000; ++i) ASSERT_EQ(p[i], 0) << i;  // zero-filled
  EXPECT_TRUE(BufferUnlock(&h));
  EXPECT_EQ(BufferLock(&h), p);
  BufferHandle copy = h;
  EXPECT_TRUE(BufferFree(&h));
  EXPECT_EQ(h.address, nullptr);
  EXPECT_EQ(BufferLock(&h), nullptr);
  EXPECT_FALSE(BufferFree(&copy));  // its entry is gone: not freed again
  EXPECT_FALSE(TrackerSnapshot().hasTable);
}

TEST(Tracker, HeapFaultsGiveNullAndLeaveNothingAllocated) {
  // 1: the block itself; 2: the tracker table behind it.
  for (long n : {1L, 2L}) {
    HeapFailAfter(n);
    EXPECT_EQ(TrackedAlloc(16), nullptr) << n;
    EXPECT_TRUE(HeapFaultFired());
    EXPECT_FALSE(TrackerSnapshot().hasTable);
    BufferHandle h;
    HeapFailAfter(n);
    EXPECT_FALSE(BufferAlloc(&h, 100, 0)) << n;
    EXPECT_EQ(h.address, nullptr);
    EXPECT_FALSE(TrackerSnapshot().hasTable);
  }
  // A table that cannot grow keeps its entries and refuses the 26th item.
  HeapFailAfter(0);
  std::vector<void*> blocks;
  for (int i = 0; i < 25; ++i) blocks.push_back(TrackedAlloc(1));
  HeapFailAfter(2);  // the block succeeds, the larger table fails
  EXPECT_EQ(TrackedAlloc(1), nullptr);
  EXPECT_EQ(TrackerSnapshot().capacity, 25u);
  HeapFailAfter(0);
  for (void* b : blocks) EXPECT_EQ(TrackedFree(b), 0);
  EXPECT_FALSE(TrackerSnapshot().hasTable);
}

// Eight threads allocating and freeing at once: no allocation fails (the
// entry another thread takes between reserve and scan is not a lack of
// memory), and the tracker ends empty.
TEST(Tracker, ManyThreadsEndWithAnEmptyTracker) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failed] {
      std::vector<void*> live;
      std::vector<BufferHandle> buffers;
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 3 == 0) {
          BufferHandle h;
          if (BufferAlloc(&h, 64 + i % 100, 0)) {
            buffers.push_back(h);
          } else {
            ++failed;
          }
        } else if (void* p = TrackedAlloc(1 + i % 50)) {
          static_cast<uint8_t*>(p)[0] = static_cast<uint8_t>(t);
          live.push_back(p);
        } else {
          ++failed;
        }
        if (live.size() > 40) {
          for (void* p : live) ASSERT_EQ(TrackedFree(p), 0);
          live.clear();
        }
        if (buffers.size() > 20) {
          for (BufferHandle& h : buffers) ASSERT_TRUE(BufferFree(&h));
          buffers.clear();
        }
      }
      for (void* p : live) ASSERT_EQ(TrackedFree(p), 0);
      for (BufferHandle& h : buffers) ASSERT_TRUE(BufferFree(&h));
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  TrackerState s = TrackerSnapshot();
  EXPECT_FALSE(s.hasTable);
  EXPECT_EQ(s.inUse, 0u);
  EXPECT_EQ(s.capacity, 25u);
}

}  // namespace
}  // namespace kdx
