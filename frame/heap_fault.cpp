// Countdown heap fault injection used by the tests to reach every
// out-of-memory path: the n-th allocation fails, once or for good. The
// switch belongs to the thread that sets it, so a test can fail one
// thread's allocations while others run untouched.
#include "frame/heap_fault.h"

namespace kdx {

namespace {
thread_local long g_countdown = 0;
thread_local long g_count = 0;
thread_local bool g_persistent = false;
thread_local bool g_fired = false;
}  // namespace

void HeapFailAfter(long n, bool persistent) {
  g_count = 0;
  g_fired = false;
  g_persistent = persistent;
  g_countdown = n > 0 ? n : 0;
}

long HeapAllocationCount() { return g_count; }
bool HeapFaultFired() { return g_fired; }

bool HeapFaultShouldFail() {
  ++g_count;
  long c = g_countdown;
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
