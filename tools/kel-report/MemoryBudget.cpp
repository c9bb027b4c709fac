// The global operator new and delete, replaced for kel-report alone: every
// allocation is counted against the ceiling. Each block carries its size in
// a header, since not every delete is told the size.
#include "MemoryBudget.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace kel {

namespace {

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

// kel-report allocates from one thread only.
struct Heap {
    std::size_t inUse = 0;
    std::size_t ceiling = heapBeforeInput;
    std::size_t lifts = 0; // UnlimitedHeap objects alive
};

constinit Heap heap;

// Room for the size and the offset, keeping the block as aligned as malloc's.
constexpr std::size_t headerSize = alignof(std::max_align_t);

void* allocate(std::size_t size, std::size_t alignment)
{
    if (heap.lifts == 0 && (heap.ceiling < heap.inUse || size > heap.ceiling - heap.inUse))
        throw HeapCeilingReached();
    // An over-aligned block starts at the first aligned address after the
    // header; its distance from what malloc gave sits beside the size.
    const std::size_t slack = alignment > headerSize ? alignment : 0;
    if (size > unlimited - headerSize - slack)
        throw std::bad_alloc();
    void* raw = std::malloc(size + headerSize + slack);
    if (raw == nullptr)
        throw std::bad_alloc();
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + headerSize;
    if (slack != 0)
        start = (start + alignment - 1) / alignment * alignment;
    auto* block = reinterpret_cast<std::size_t*>(start);
    block[-1] = size;
    block[-2] = start - reinterpret_cast<std::uintptr_t>(raw);
    heap.inUse += size;
    return block;
}

void release(void* pointer) noexcept
{
    if (pointer == nullptr)
        return;
    auto* block = static_cast<std::size_t*>(pointer);
    heap.inUse -= block[-1];
    std::free(static_cast<unsigned char*>(pointer) - block[-2]);
}

} // namespace

const char* HeapCeilingReached::what() const noexcept
{
    return "out of memory: the reports would take more than 32 bytes of memory per byte read "
           "(a line indented far deeper than the one before it stands for as many nested "
           "timers)";
}

void allowHeapFor(std::size_t inputBytes)
{
    const std::size_t more = inputBytes > unlimited / heapPerInputByte ? unlimited
                                                                      : inputBytes * heapPerInputByte;
    heap.ceiling = more > unlimited - heap.ceiling ? unlimited : heap.ceiling + more;
}

UnlimitedHeap::UnlimitedHeap()
{
    ++heap.lifts;
}

UnlimitedHeap::~UnlimitedHeap()
{
    --heap.lifts;
}

} // namespace kel

void* operator new(std::size_t size)
{
    return kel::allocate(size, 0);
}

void* operator new[](std::size_t size)
{
    return kel::allocate(size, 0);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return kel::allocate(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return kel::allocate(size, static_cast<std::size_t>(alignment));
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return kel::allocate(size, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return kel::allocate(size, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* pointer) noexcept
{
    kel::release(pointer);
}

void operator delete[](void* pointer) noexcept
{
    kel::release(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    kel::release(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    kel::release(pointer);
}

void operator delete(void* pointer, std::align_val_t) noexcept
{
    kel::release(pointer);
}

void operator delete[](void* pointer, std::align_val_t) noexcept
{
    kel::release(pointer);
}

void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
    kel::release(pointer);
}

void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
    kel::release(pointer);
}
