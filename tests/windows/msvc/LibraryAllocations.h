// Counts, and on request fails, the allocations that KelTiming.211.dll makes:
// its imports of the C runtime's malloc family and of HeapAlloc/HeapFree are
// pointed at counting functions of this program.
#ifndef KELTIMING_TESTS_LIBRARYALLOCATIONS_H
#define KELTIMING_TESTS_LIBRARYALLOCATIONS_H

namespace allocations {

extern long live;     // malloc blocks not yet freed
extern long liveHeap; // HeapAlloc blocks not yet freed
extern bool failNext; // the next malloc family call fails (and clears it)

// Hooks the library's imports; false when one of them is missing.
bool install();

} // namespace allocations

#endif
