// A write(2) of a file the library writes (a report appended, a file
// replaced whole), and the signals such a write raises kept from the host.
// For the POSIX platform's files.
#ifndef KELTIMING_PLATFORM_WRITEPOSIX_H
#define KELTIMING_PLATFORM_WRITEPOSIX_H

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "Platform/WriteAllowance.h"

namespace kel::platform {

// A write to a pipe without a reader raises SIGPIPE, one past RLIMIT_FSIZE
// raises SIGXFSZ, and either ends the host by default. While this lives the
// calling thread has both blocked, so such a write only fails; on the way out
// it takes back what the writes raised, and restores the host's mask exactly.
class FaultSignalsBlocked {
public:
    FaultSignalsBlocked() noexcept
    {
        sigemptyset(&faults_);
        sigaddset(&faults_, SIGPIPE);
        sigaddset(&faults_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &faults_, &hostMask_);
        sigpending(&pendingBefore_);
    }

    ~FaultSignalsBlocked()
    {
        sigset_t pending;
        sigpending(&pending);
        for (const int raised : {SIGPIPE, SIGXFSZ}) {
            // One the host had blocked and pending already is the host's.
            if (sigismember(&pending, raised) != 1 || sigismember(&pendingBefore_, raised) == 1)
                continue;
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, raised);
            const timespec noWait{};
            while (sigtimedwait(&only, nullptr, &noWait) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &hostMask_, nullptr);
    }

    FaultSignalsBlocked(const FaultSignalsBlocked&) = delete;
    FaultSignalsBlocked& operator=(const FaultSignalsBlocked&) = delete;

private:
    sigset_t faults_;
    sigset_t hostMask_;
    sigset_t pendingBefore_;
};

// One write(2), of what writeAllowance() lets through.
inline ssize_t writeOnce(int descriptor, const char* data, std::size_t size, std::uint64_t written) noexcept
{
    int error = 0;
    size = writeAllowance(written, size, error);
    if (size == 0) {
        errno = error;
        return -1;
    }
    return ::write(descriptor, data, size);
}

} // namespace kel::platform

#endif
