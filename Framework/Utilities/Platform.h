// The few services that differ between operating systems. Each platform
// implements them in its own file; the build picks one.
#ifndef KELTIMING_PLATFORM_H
#define KELTIMING_PLATFORM_H

#include <cstddef>
#include <cstdint>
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

// One report appended to a file, whole or not at all. open() takes a lock
// that keeps every other report of this library, in any thread or process,
// out of the file until close(); writes go to its end in text mode (the
// platform's line ends). When a write fails, later writes do nothing and
// close() cuts a regular file back to the length it had before the report,
// so a failed report leaves nothing behind. Files that are not regular (a
// FIFO, a terminal, /dev/null) are written the same way, but there is
// nothing to cut back; a FIFO without a reader cannot be opened.
class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile() { close(); }

    // Opens the file for appending, creating it when missing and sharing it
    // with other openers, and waits for the lock; false when the file cannot
    // be opened.
    bool open(const char* fileName) noexcept;
    void write(const char* data, std::size_t size) noexcept;
    // Makes close() cut the report back, as a failed write does.
    void abandon() noexcept { failed_ = true; }
    void close() noexcept;

private:
    std::intptr_t handle_ = -1;     // the descriptor or HANDLE; -1 when closed
    std::uint64_t startLength_ = 0; // bytes in the file before this report
    std::uint64_t written_ = 0;     // bytes this report has put in the file
    bool locked_ = false;
    bool regular_ = false; // a file that can be cut back
    bool failed_ = false;
};

// Tests make report files fail through this seam; the library never sets it.
// When set, every write a ReportFile makes asks it first, with the bytes this
// report has put in the file so far and the `size` due now. It returns how
// many of them this write puts in the file (at most `size`: fewer make a short
// write, which the file then continues), or 0 to make the write fail with the
// error it stores in `error` (an errno value such as ENOSPC, EIO or EINTR;
// on Windows any failure).
using WriteFault = std::size_t (*)(std::uint64_t written, std::size_t size, int& error);
extern WriteFault writeFaultForTesting;

// A thread of the library's own that runs one function until joined. Every
// signal is blocked on it, so that none of the host's handlers runs there.
class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { join(); }

    // Runs work(argument) on a new thread; false when no thread could be
    // started, and then nothing runs. On Windows always false: a thread
    // started while the loader lock is held (by a module's static
    // destructors, or at process exit) would never run, and joining it
    // would wait forever.
    bool start(void (*work)(void*), void* argument) noexcept;
    // Waits until the function has returned; nothing when none was started.
    void join() noexcept;
    // Between a start() that succeeded and the join().
    bool started() const noexcept { return started_; }

private:
    void (*work_)(void*) = nullptr;
    void* argument_ = nullptr;
    std::uint64_t thread_ = 0; // the thread's id while started
    bool started_ = false;
};

// Whether the processor's time-stamp counter can stamp timers: it runs at a
// constant rate (see TimeStampCounter.h), and the operating system keeps its
// own time with it, so that it agrees across processors.
bool timeStampCounterIsTrustworthy() noexcept;


// The calling thread's part of the timing tree, read on every start and
// stop; null until set.
ThreadTimers* threadTimers() noexcept;

// Sets the calling thread's part, and has threadEnded(part) called when the
// thread ends. On failure (std::bad_alloc) nothing is set.
void setThreadTimers(ThreadTimers* part);

// Has prepare() called before a fork, in the forking thread, and parent()
// or child() after it, in that thread of the parent and of the child; once
// per process, however often called. Nothing where there is no fork.
void callAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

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

#if defined(_WIN32)
// Throws the exception being handled again, in the form the calling host
// catches: as an MSVC C++ exception when the first C++ frame above the library
// was built against the MSVC runtime, else unchanged. Call only from a catch
// clause.
[[noreturn]] void rethrowForHost();
#endif

} // namespace kel::platform

// An exported function's body between these two hands its exceptions to the
// host in the form the host catches (a function-try-block on Windows, nothing
// elsewhere):
//     void KEL_CALL KelStopTimer(const char* name) KEL_HOST_EXCEPTIONS_TRY { ... } KEL_HOST_EXCEPTIONS_CATCH
#if defined(_WIN32)
#define KEL_HOST_EXCEPTIONS_TRY try
#define KEL_HOST_EXCEPTIONS_CATCH catch (...) { ::kel::platform::rethrowForHost(); }
#else
#define KEL_HOST_EXCEPTIONS_TRY
#define KEL_HOST_EXCEPTIONS_CATCH
#endif

#endif
