#include "Platform.h"

#include <windows.h>

#include <atomic>
#include <new>

#include "TimeStampCounter.h"

namespace kel::platform {

namespace {

// TlsGetValue reads a slot of the thread's own block, where mingw-w64's GCC
// would make thread_local an emulated TLS lookup. A fiber-local
// slot with a callback tells when a thread ends, in the DLL and in programs
// that link the library's code alike.
DWORD tlsIndex = TLS_OUT_OF_INDEXES;
DWORD flsIndex = FLS_OUT_OF_INDEXES;
INIT_ONCE indexesOnce = INIT_ONCE_STATIC_INIT;
std::atomic<bool> threadEndCallsStopped{false};

void WINAPI onThreadEnd(void* part)
{
    if (part != nullptr && !threadEndCallsStopped) {
        TlsSetValue(tlsIndex, nullptr);
        threadEnded(static_cast<ThreadTimers*>(part));
    }
}

BOOL CALLBACK makeIndexes(PINIT_ONCE, PVOID, PVOID*)
{
    tlsIndex = TlsAlloc();
    flsIndex = FlsAlloc(onThreadEnd);
    return TRUE;
}

} // namespace

bool toLocalTime(std::time_t when, std::tm& local) noexcept
{
    return localtime_s(&local, &when) == 0;
}

// On an invariant counter Windows keeps its own performance counter with it.
bool timeStampCounterIsTrustworthy() noexcept
{
    return timeStampCounterIsInvariant();
}

std::FILE* openForAppend(const char* fileName) noexcept
{
    // "t" keeps text mode even when the host has made binary the default.
    return std::fopen(fileName, "at");
}

ThreadTimers* threadTimers() noexcept
{
    if (tlsIndex == TLS_OUT_OF_INDEXES)
        return nullptr;
    return static_cast<ThreadTimers*>(TlsGetValue(tlsIndex));
}

void setThreadTimers(ThreadTimers* part)
{
    InitOnceExecuteOnce(&indexesOnce, makeIndexes, nullptr, nullptr);
    if (tlsIndex == TLS_OUT_OF_INDEXES || flsIndex == FLS_OUT_OF_INDEXES || !FlsSetValue(flsIndex, part))
        throw std::bad_alloc();
    TlsSetValue(tlsIndex, part);
}

void clearThreadTimers() noexcept
{
    if (tlsIndex == TLS_OUT_OF_INDEXES)
        return;
    FlsSetValue(flsIndex, nullptr);
    TlsSetValue(tlsIndex, nullptr);
}

void stopThreadEndCalls() noexcept
{
    threadEndCallsStopped = true;
    if (flsIndex != FLS_OUT_OF_INDEXES)
        FlsFree(flsIndex);
    if (tlsIndex != TLS_OUT_OF_INDEXES)
        TlsSetValue(tlsIndex, nullptr);
}

} // namespace kel::platform
