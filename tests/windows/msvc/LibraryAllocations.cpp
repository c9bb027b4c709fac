/*
 * Redirects entries in the import table of the loaded library, so that its calls to the allocation
 * functions pass through counting wrappers here before reaching the real ones. install() finds
 * each slot, saves the address it holds and writes the wrapper's in its place; the wrappers then
 * adjust the shared counters. Only calls made through that module's table are counted, not those
 * of the host or of other DLLs.
 */
#include "LibraryAllocations.h"

#include "MsvcStd.h"

// The few Windows declarations this needs.
extern "C" {
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) int __stdcall VirtualProtect(void* address, size_t size, unsigned long protection,
                                                   unsigned long* old);
int _stricmp(const char* a, const char* b);
}

void operator delete(void* block) noexcept
{
    free(block);
}

namespace allocations {

// Compare readings rather than absolute values: a block allocated before install() and freed after
// it still counts down.
long live = 0;
long liveHeap = 0;
bool failNext = false;

namespace {

using Malloc = void* (*)(size_t);
using Calloc = void* (*)(size_t, size_t);
using Realloc = void* (*)(void*, size_t);
using Free = void (*)(void*);
using HeapAllocFn = void* (*)(void*, unsigned long, size_t);
using HeapFreeFn = int (*)(void*, unsigned long, void*);

Malloc realMalloc;
Calloc realCalloc;
Realloc realRealloc;
Free realFree;
HeapAllocFn realHeapAlloc;
HeapFreeFn realHeapFree;

bool failsNow()
{
    // Reading also clears the flag, so one request fails one call and a retry succeeds.
    const bool fails = failNext;
    failNext = false;
    return fails;
}

void* countedMalloc(size_t size)
{
    if (failsNow())
        return nullptr;
    void* block = realMalloc(size);
    live += block != nullptr;
    return block;
}

void* countedCalloc(size_t count, size_t size)
{
    if (failsNow())
        return nullptr;
    void* block = realCalloc(count, size);
    live += block != nullptr;
    return block;
}

void* countedRealloc(void* block, size_t size)
{
    if (failsNow())
        return nullptr;
    void* moved = realRealloc(block, size);
    // A null block that yields memory adds 1, size 0 on a real block subtracts 1, and a resize
    // adds 0. A failed growth also adds 0, since the old block stays allocated.
    live += (block == nullptr && moved != nullptr) - (block != nullptr && size == 0);
    return moved;
}

void countedFree(void* block)
{
    live -= block != nullptr;
    realFree(block);
}

void* countedHeapAlloc(void* heap, unsigned long flags, size_t size)
{
    void* block = realHeapAlloc(heap, flags, size);
    liveHeap += block != nullptr;
    return block;
}

int countedHeapFree(void* heap, unsigned long flags, void* block)
{
    liveHeap -= block != nullptr;
    return realHeapFree(heap, flags, block);
}

// The slot of the import table of `module` that holds `dll`!`function`.
void** importSlot(const unsigned char* module, const char* dll, const char* function)
{
    // PE32+: the NT headers at e_lfanew, the import directory the second
    // entry of the optional header's data directories.
    const unsigned nt = *reinterpret_cast<const unsigned*>(module + 0x3C);
    // 24 skips the 4-byte signature and 20-byte file header, 112 leads to the data directories,
    // and 8 skips the first of them.
    const unsigned imports = *reinterpret_cast<const unsigned*>(module + nt + 24 + 112 + 8);
    struct Descriptor {
        unsigned names, timeStamp, forwarderChain, dllName, slots;
    };
    for (auto* d = reinterpret_cast<const Descriptor*>(module + imports); d->dllName != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(module + d->dllName), dll) != 0)
            continue;
        // The loader overwrites the slots with addresses, so names are read from this parallel
        // table; index i is the same import in both.
        auto* names = reinterpret_cast<const unsigned long long*>(module + d->names);
        for (int i = 0; names[i] != 0; ++i) {
            // The top bit marks an import by number, which has no name to compare. Otherwise the
            // entry leads to a 2-byte hint followed by the name.
            const bool byOrdinal = (names[i] >> 63) != 0;
            if (!byOrdinal && strcmp(reinterpret_cast<const char*>(module + names[i] + 2), function) == 0)
                return reinterpret_cast<void**>(const_cast<unsigned char*>(module) + d->slots) + i;
        }
    }
    return nullptr;
}

template <class Function>
bool hook(const unsigned char* module, const char* dll, const char* name, Function& real, Function counted)
{
    void** slot = importSlot(module, dll, name);
    if (slot == nullptr)
        return false;
    unsigned long old = 0;
    VirtualProtect(slot, sizeof *slot, 0x04 /* PAGE_READWRITE */, &old);
    // Saved before the slot changes, because the wrapper calls through it. Hooking a slot twice
    // would save the wrapper itself and make it recurse.
    real = reinterpret_cast<Function>(*slot);
    *slot = reinterpret_cast<void*>(counted);
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

} // namespace

bool install()
{
    const auto* library = static_cast<const unsigned char*>(GetModuleHandleA("KelTiming.211.dll"));
    if (library == nullptr)
        return false;
    // calloc and realloc are hooked where the library imports them.
    hook(library, "msvcrt.dll", "calloc", realCalloc, &countedCalloc);
    hook(library, "msvcrt.dll", "realloc", realRealloc, &countedRealloc);
    // Stops at the first missing import; hooks already placed stay in effect.
    return hook(library, "msvcrt.dll", "malloc", realMalloc, &countedMalloc) &&
           hook(library, "msvcrt.dll", "free", realFree, &countedFree) &&
           hook(library, "KERNEL32.dll", "HeapAlloc", realHeapAlloc, &countedHeapAlloc) &&
           hook(library, "KERNEL32.dll", "HeapFree", realHeapFree, &countedHeapFree);
}

} // namespace allocations
