// The few services that differ between operating systems. Each platform
// implements them in its own file; the build picks one.
#ifndef KELTIMING_PLATFORM_H
#define KELTIMING_PLATFORM_H

#include <cstdio>
#include <ctime>

namespace kel {

class ThreadTimers;

// Called by the platform when a thread that had a part ends (implemented by
// the registry).
void threadEnded(ThreadTimers* part) noexcept;

} // namespace kel

namespace kel::platform {

// Converts a calendar time to the local broken-down time; false on failure.
bool toLocalTime(std::time_t when, std::tm& local) noexcept;

// Whether the processor's time-stamp counter can stamp timers: it runs at a
// constant rate (see TimeStampCounter.h), and the operating system keeps its
// own time with it, so that it agrees across processors.
bool timeStampCounterIsTrustworthy() noexcept;

// Opens a file for appending in text mode (the platform's line ends), creating
// it when missing and sharing it with other openers; null on failure.
std::FILE* openForAppend(const char* fileName) noexcept;

// The calling thread's part of the timing tree, read on every start and
// stop; null until set.
ThreadTimers* threadTimers() noexcept;

// Sets the calling thread's part, and has threadEnded(part) called when the
// thread ends. On failure (std::bad_alloc) nothing is set.
void setThreadTimers(ThreadTimers* part);

// Forgets the calling thread's part, without a call of threadEnded.
void clearThreadTimers() noexcept;

// Stops all further calls of threadEnded: the library is being unloaded.
void stopThreadEndCalls() noexcept;

#if !defined(_WIN32)
namespace detail {
// Initial-exec: a load relative to the thread pointer, instead of a call of
// __tls_get_addr for every start and stop. The one pointer fits in the
// static TLS that glibc keeps for libraries loaded at run time.
extern thread_local ThreadTimers* currentThreadTimers [[gnu::tls_model("initial-exec")]];
} // namespace detail

inline ThreadTimers* threadTimers() noexcept
{
    return detail::currentThreadTimers;
}
#endif

} // namespace kel::platform

#endif
