// Countdown heap fault injection used by the tests to reach every
// out-of-memory path: the n-th allocation fails, once or for good.
#include "frame/heap_fault.h"

#include <atomic>

namespace kdx {

namespace {
std::atomic<long> g_countdown{0};
std::atomic<long> g_count{0};
std::atomic<bool> g_persistent{false};
std::atomic<bool> g_fired{false};
}  // namespace

void HeapFailAfter(long n, bool persistent) {
  g_count = 0;
  g_fired = false;
  g_persistent = persistent;
  g_countdown = n > 0 ? n : 0;
}

long HeapAllocationCount() { return g_count.load(); }
bool HeapFaultFired() { return g_fired.load(); }

bool HeapFaultShouldFail() {
  ++g_count;
  long c = g_countdown.load();
  if (c <= 0) return false;
  if (c == 1) {
    g_fired = true;
    if (!g_persistent) g_countdown = 0;
    return true;
  }
  g_countdown = c - 1;
  return false;
}

}  // namespace kdx
