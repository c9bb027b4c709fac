// The calling thread's timers, reached on every start and stop, and the
// call made when a thread that had them ends. Implemented once per
// platform.
#ifndef KELTIMING_PLATFORM_THREADSTATE_H
#define KELTIMING_PLATFORM_THREADSTATE_H

namespace kel {

class ThreadTimers;

// Called by the platform when a thread that had a part ends (implemented by
// the registry).
void threadEnded(ThreadTimers* part) noexcept;

} // namespace kel

namespace kel::platform {

// The calling thread's part of the timing tree, read on every start and
// stop; null until set.
ThreadTimers* threadTimers() noexcept;

// Sets the calling thread's part, and has threadEnded(part) called when the
// thread ends. On failure (std::bad_alloc) nothing is set.
void setThreadTimers(ThreadTimers* part);

// Stops all further calls of threadEnded: the library is being unloaded.
void stopThreadEndCalls() noexcept;

#if !defined(_WIN32)
namespace detail {
// Initial-exec: a load relative to the thread pointer, instead of a call of
// __tls_get_addr for every start and stop. The one pointer fits in the
// static TLS that glibc keeps for libraries loaded at run time.
// constinit: no wrapper call checks for a dynamic initialisation.
extern constinit thread_local ThreadTimers* currentThreadTimers [[gnu::tls_model("initial-exec")]];
} // namespace detail

inline ThreadTimers* threadTimers() noexcept
{
    return detail::currentThreadTimers;
}
#endif

} // namespace kel::platform

#endif
