// A thread of the library's own, for writing a large report behind its
// text. Implemented once per platform.
#ifndef KELTIMING_PLATFORM_WORKER_H
#define KELTIMING_PLATFORM_WORKER_H

#include <cstdint>

namespace kel::platform {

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

} // namespace kel::platform

#endif
