// A ceiling on kel-report's heap in proportion to the input it has read.
// A line indented by N spaces stands for N / 2 nested timers, so a small
// hostile file could otherwise take all the machine's memory; with the
// ceiling it ends in a clear message instead.
#ifndef KELREPORT_MEMORYBUDGET_H
#define KELREPORT_MEMORYBUDGET_H

#include <cstddef>
#include <new>

namespace kel {

// Heap bytes allowed per byte of input read.
inline constexpr std::size_t heapPerInputByte = 32;

// Heap bytes allowed before any input is read: the standard library's own
// buffers and a small report's views.
inline constexpr std::size_t heapBeforeInput = std::size_t{8} << 20;

// Thrown by operator new when an allocation would take the heap beyond the
// ceiling.
class HeapCeilingReached : public std::bad_alloc {
public:
    const char* what() const noexcept override;
};

// Raises the ceiling by heapPerInputByte for each of `inputBytes`.
void allowHeapFor(std::size_t inputBytes);

// Lifts the ceiling while it lives, for reading an input of a size not
// known before it is read; allowHeapFor then accounts for it.
class UnlimitedHeap {
public:
    UnlimitedHeap();
    ~UnlimitedHeap();
    UnlimitedHeap(const UnlimitedHeap&) = delete;
    UnlimitedHeap& operator=(const UnlimitedHeap&) = delete;
};

} // namespace kel

#endif
