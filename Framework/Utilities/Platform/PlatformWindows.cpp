#include "Platform/CounterTrust.h"
#include "Platform/FileReplacement.h"
#include "Platform/Fork.h"
#include "Platform/Mutex.h"
#include "Platform/ProcessId.h"
#include "Platform/ThreadState.h"
#include "Platform/Worker.h"
#include "Platform/WriteWindows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

namespace kel::platform {

namespace {

// TlsGetValue reads a slot of the thread's own block: cheaper than a
// fiber-local slot, and far cheaper than thread_local, which mingw-w64's GCC
// makes a call of __emutls_get_address.
// A fiber-local slot with a callback tells when a thread ends, in the DLL and
// in programs that link the library's code alike; it is set once per thread.
// Both slots are freed at unload (stopThreadEndCalls): a process has about a
// thousand TLS slots, and a host that loads and unloads the DLL again and
// again would use them all up. Atomic because the unload clears them while
// other threads may read them, without the registry's lock.
std::atomic<DWORD> tlsIndex{TLS_OUT_OF_INDEXES};
std::atomic<DWORD> flsIndex{FLS_OUT_OF_INDEXES};
INIT_ONCE indexesOnce = INIT_ONCE_STATIC_INIT;
std::atomic<bool> threadEndCallsStopped{false};

void WINAPI onThreadEnd(void* part)
{
    if (part != nullptr && !threadEndCallsStopped) {
        TlsSetValue(tlsIndex.load(std::memory_order_relaxed), nullptr);
        threadEnded(static_cast<ThreadTimers*>(part));
    }
}

BOOL CALLBACK makeIndexes(PINIT_ONCE, PVOID, PVOID*)
{
    tlsIndex.store(TlsAlloc(), std::memory_order_relaxed);
    flsIndex.store(FlsAlloc(onThreadEnd), std::memory_order_relaxed);
    return TRUE;
}

} // namespace

// On an invariant counter Windows keeps its own performance counter with it.
bool timeStampCounterIsTrustworthy() noexcept
{
    return timeStampCounterIsInvariant();
}

// A file replaced whole: a new file beside it, moved over it.

namespace {

// Tells apart the new files of replacements that run at once in this
// process; the process id tells apart those of others.
std::atomic<unsigned> replacements{0};

} // namespace

bool replaceFile(const char* fileName, ReplacementBytes& bytes) noexcept
{
    const auto writePieces = [&](HANDLE file) {
        std::uint64_t written = 0;
        bool abandoned = false;
        for (std::string_view piece = bytes.next(abandoned); !piece.empty(); piece = bytes.next(abandoned))
            if (!writeAll(file, false, piece.data(), piece.size(), written))
                return false;
        return !abandoned;
    };
    // A device or a pipe (NUL, CON, a named pipe) has no content to replace.
    const HANDLE existing = CreateFileA(fileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const bool stream = GetFileType(existing) != FILE_TYPE_DISK;
        const bool whole = stream && writePieces(existing);
        CloseHandle(existing);
        if (stream)
            return whole;
    }
    // Beside the file, so that the move stays within one volume, where it
    // replaces the file at once.
    char temporary[MAX_PATH + 64];
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        const int length = std::snprintf(temporary, sizeof temporary, "%s.%lu-%u.tmp", fileName,
                                         static_cast<unsigned long>(GetCurrentProcessId()), replacements.fetch_add(1));
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary)
            return false;
        file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool whole = writePieces(file);
    whole = CloseHandle(file) != 0 && whole;
    // Fails while another program has the old file open without sharing
    // its deletion; the old file then stays.
    if (whole && MoveFileExA(temporary, fileName, MOVEFILE_REPLACE_EXISTING) != 0)
        return true;
    DeleteFileA(temporary);
    return false;
}

std::uint64_t processId() noexcept
{
    return GetCurrentProcessId();
}

// Reports are written on the calling thread (see Platform/Worker.h).
bool Worker::start(void (*)(void*), void*) noexcept
{
    return false;
}

void Worker::join() noexcept {}

void callAroundFork(void (*)(), void (*)(), void (*)()) noexcept {}

ThreadTimers* threadTimers() noexcept
{
    const DWORD index = tlsIndex.load(std::memory_order_relaxed);
    if (index == TLS_OUT_OF_INDEXES)
        return nullptr;
    return static_cast<ThreadTimers*>(TlsGetValue(index));
}

void setThreadTimers(ThreadTimers* part)
{
    InitOnceExecuteOnce(&indexesOnce, makeIndexes, nullptr, nullptr);
    const DWORD tls = tlsIndex.load(std::memory_order_relaxed);
    const DWORD fls = flsIndex.load(std::memory_order_relaxed);
    if (tls == TLS_OUT_OF_INDEXES || fls == FLS_OUT_OF_INDEXES || !FlsSetValue(fls, part))
        throw std::bad_alloc();
    TlsSetValue(tls, part);
}

// After this no thread finds a part (threadTimers() is null) and none can
// set one (setThreadTimers throws std::bad_alloc): the slots are gone.
void stopThreadEndCalls() noexcept
{
    // First: FlsFree calls the callback for every thread that has a value,
    // and this thread holds the registry's lock that threadEnded takes.
    threadEndCallsStopped = true;
    const DWORD fls = flsIndex.exchange(FLS_OUT_OF_INDEXES);
    if (fls != FLS_OUT_OF_INDEXES)
        FlsFree(fls);
    const DWORD tls = tlsIndex.exchange(TLS_OUT_OF_INDEXES);
    if (tls != TLS_OUT_OF_INDEXES)
        TlsFree(tls);
}

} // namespace kel::platform

namespace kel {

// An SRWLOCK is one pointer, and SRWLOCK_INIT sets it to null: the Mutex's
// own null pointer is the lock, initialised at compile time.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) == alignof(void*));

void Mutex::lock() noexcept
{
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_));
}

void Mutex::unlock() noexcept
{
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_));
}

} // namespace kel
