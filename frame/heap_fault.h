// Test-only heap fault injection. Not part of the exported interface: the
// shared library exports only the six operations, so hosts cannot reach it.
#ifndef KDX_FRAME_HEAP_FAULT_H_
#define KDX_FRAME_HEAP_FAULT_H_

namespace kdx {

// Makes the calling thread's n-th heap allocation from now fail (1 = the
// next one), and every one after it when `persistent`; n <= 0 turns fault
// injection off. Other threads are not affected.
void HeapFailAfter(long n, bool persistent = false);
// Number of the calling thread's heap allocations since its last
// HeapFailAfter call.
long HeapAllocationCount();
// True when an injected fault fired since the last HeapFailAfter call.
bool HeapFaultFired();

// Internal: asks whether the allocation being made now must fail.
bool HeapFaultShouldFail();

}  // namespace kdx

#endif  // KDX_FRAME_HEAP_FAULT_H_
