#include "Platform/CounterTrust.h"
#include "Platform/FileReplacement.h"
#include "Platform/Fork.h"
#include "Platform/ProcessId.h"
#include "Platform/ThreadState.h"
#include "Platform/WritePosix.h"
#include "Platform/Worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

namespace kel::platform {

namespace detail {
constinit thread_local ThreadTimers* currentThreadTimers [[gnu::tls_model("initial-exec")]] = nullptr;
} // namespace detail

namespace {

// The key's destructor runs when a thread that set a value ends; the
// thread_local pointer alone would not tell.
pthread_key_t threadEndKey;
pthread_once_t threadEndKeyOnce = PTHREAD_ONCE_INIT;
bool threadEndKeyMade = false;
std::atomic<bool> threadEndCallsStopped{false};

void onThreadEnd(void* part)
{
    detail::currentThreadTimers = nullptr;
    if (!threadEndCallsStopped)
        threadEnded(static_cast<ThreadTimers*>(part));
}

} // namespace

// Linux names the clocksource it keeps time with in sysfs; elsewhere the
// file is missing and the steady clock is used.
bool timeStampCounterIsTrustworthy() noexcept
{
    if (!timeStampCounterIsInvariant())
        return false;
    const int file = ::open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[64];
    const ssize_t length = ::read(file, text, sizeof text);
    ::close(file);
    return length > 0 && namesTimeStampCounter(std::string_view(text, static_cast<std::size_t>(length)));
}

bool Worker::start(void (*work)(void*), void* argument) noexcept
{
    if (started_)
        return false;
    work_ = work;
    argument_ = argument;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    // The function writes a file and needs little stack; without a size of
    // its own the thread would reserve the host's RLIMIT_STACK.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    // The new thread starts with the creator's mask.
    sigset_t all;
    sigset_t host;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &host);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attributes,
        [](void* self) -> void* {
            const Worker& worker = *static_cast<Worker*>(self);
            worker.work_(worker.argument_);
            return nullptr;
        },
        this);
    pthread_sigmask(SIG_SETMASK, &host, nullptr);
    pthread_attr_destroy(&attributes);
    if (made != 0)
        return false;
    static_assert(sizeof(pthread_t) <= sizeof thread_);
    std::memcpy(&thread_, &thread, sizeof thread);
    started_ = true;
    return true;
}

void Worker::join() noexcept
{
    if (!started_)
        return;
    pthread_t thread;
    std::memcpy(&thread, &thread_, sizeof thread);
    pthread_join(thread, nullptr);
    started_ = false;
}

void setThreadTimers(ThreadTimers* part)
{
    // After the library's unloading began (its static destructors, at the
    // process's end) no thread's end is told any more: the part stays.
    if (threadEndCallsStopped) {
        detail::currentThreadTimers = part;
        return;
    }
    pthread_once(&threadEndKeyOnce, [] { threadEndKeyMade = pthread_key_create(&threadEndKey, onThreadEnd) == 0; });
    if (!threadEndKeyMade || pthread_setspecific(threadEndKey, part) != 0)
        throw std::bad_alloc();
    detail::currentThreadTimers = part;
}

void callAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept
{
    static const bool registered = pthread_atfork(prepare, parent, child) == 0;
    (void)registered;
}

void stopThreadEndCalls() noexcept
{
    threadEndCallsStopped = true;
    if (threadEndKeyMade)
        pthread_key_delete(threadEndKey);
    detail::currentThreadTimers = nullptr;
}

// A file replaced whole: a new file beside it, renamed over it.

namespace {

// Every piece of `bytes` to `descriptor`; false when a write fails or the
// bytes are given up.
bool writePieces(int descriptor, ReplacementBytes& bytes) noexcept
{
    const FaultSignalsBlocked blocked;
    std::uint64_t written = 0;
    bool abandoned = false;
    for (std::string_view piece = bytes.next(abandoned); !piece.empty(); piece = bytes.next(abandoned)) {
        while (!piece.empty()) {
            const ssize_t n = writeOnce(descriptor, piece.data(), piece.size(), written);
            if (n > 0) {
                piece.remove_prefix(static_cast<std::size_t>(n));
                written += static_cast<std::uint64_t>(n);
            } else if (n == 0 || errno != EINTR) {
                return false;
            }
        }
    }
    return !abandoned;
}

// Tells apart the new files of replacements that run at once in this
// process; the process id tells apart those of others.
std::atomic<unsigned> replacements{0};

} // namespace

bool replaceFile(const char* fileName, ReplacementBytes& bytes) noexcept
{
    struct stat status;
    const bool exists = ::stat(fileName, &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        // A stream or a device has no content to replace. Opened without
        // waiting, as the reports open it: a FIFO without a reader fails.
        int descriptor;
        do
            descriptor = ::open(fileName, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        while (descriptor == -1 && errno == EINTR);
        if (descriptor == -1)
            return false;
        const int flags = fcntl(descriptor, F_GETFL);
        const bool whole = flags != -1 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != -1 &&
                           writePieces(descriptor, bytes);
        ::close(descriptor);
        return whole;
    }
    // Renamed over a symbolic link, the new file would replace the link and
    // leave the file it names as it was.
    char resolved[PATH_MAX];
    const char* target = fileName;
    struct stat link;
    if (exists && ::lstat(fileName, &link) == 0 && S_ISLNK(link.st_mode) && ::realpath(fileName, resolved) != nullptr)
        target = resolved;

    // Beside the file, so that the rename stays within one file system,
    // where it is atomic.
    char temporary[PATH_MAX + 64];
    int descriptor = -1;
    for (int attempt = 0; attempt < 16 && descriptor == -1; ++attempt) {
        const int length = std::snprintf(temporary, sizeof temporary, "%s.%ld-%u.tmp", target,
                                         static_cast<long>(::getpid()), replacements.fetch_add(1));
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary)
            return false;
        do
            descriptor = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        while (descriptor == -1 && errno == EINTR);
        if (descriptor == -1 && errno != EEXIST)
            return false;
    }
    if (descriptor == -1)
        return false;
    if (exists)
        fchmod(descriptor, status.st_mode & 07777);
    // Not synced to the disk: a reader sees the old file or the new one
    // either way, and a sync of a large trace would cost more than its
    // writing.
    bool whole = writePieces(descriptor, bytes);
    if (::close(descriptor) != 0 && errno != EINTR)
        whole = false;
    if (whole && std::rename(temporary, target) == 0)
        return true;
    ::unlink(temporary);
    return false;
}

std::uint64_t processId() noexcept
{
    return static_cast<std::uint64_t>(::getpid());
}

} // namespace kel::platform
