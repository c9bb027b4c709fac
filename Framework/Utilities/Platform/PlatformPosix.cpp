#include "Platform/CounterTrust.h"
#include "Platform/FileReplacement.h"
#include "Platform/Fork.h"
#include "Platform/LocalTime.h"
#include "Platform/Mutex.h"
#include "Platform/ProcessId.h"
#include "Platform/ReportFile.h"
#include "Platform/ThreadState.h"
#include "Platform/Worker.h"

#if defined(KELTIMING_DRIVEN_PLATFORM)
#include "DrivenPlatform.h"
#endif

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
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

bool toLocalTime(std::time_t when, std::tm& local) noexcept
{
    return localtime_r(&when, &local) != nullptr;
}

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

namespace {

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

// One write(2); in the library's build for tests, what a planned fault makes
// of it.
ssize_t writeOnce(int descriptor, const char* data, std::size_t size,
                  [[maybe_unused]] std::uint64_t written) noexcept
{
#if defined(KELTIMING_DRIVEN_PLATFORM)
    int error = 0;
    size = test::drivenWriteAllowance(written, size, error);
    if (size == 0) {
        errno = error;
        return -1;
    }
#endif
    return ::write(descriptor, data, size);
}

// Whether the regular file `status` describes ends in a line without its
// line feed (a report cut off by a kill, a host's own last line). The
// report's descriptor is write-only, so the last byte is read through one of
// its own, opened by name and checked to be the same file; a file that
// cannot be read that way counts as ending in a whole line.
bool endsInPartialLine(const char* fileName, const struct stat& status) noexcept
{
    if (status.st_size == 0)
        return false;
    int reader;
    do
        reader = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (reader == -1 && errno == EINTR);
    if (reader == -1)
        return false;
    struct stat readerStatus;
    char last = '\n';
    if (fstat(reader, &readerStatus) == 0 && readerStatus.st_dev == status.st_dev &&
        readerStatus.st_ino == status.st_ino) {
        while (pread(reader, &last, 1, status.st_size - 1) == -1 && errno == EINTR) {
        }
    }
    ::close(reader);
    return last != '\n';
}

// The reports in flight (see ReportFile.h), and how many of them are inside
// the open(2) of their file, whose descriptor they do not know yet: a fork
// waits for those, so that the child knows every descriptor it copied.
// Taken last before a fork, and only for a moment, never while waiting for
// a file.
constinit Mutex inFlightLock;
ReportFile* firstInFlight = nullptr;
int opensUnderWay = 0;

void pause(long nanoseconds) noexcept
{
    const timespec interval{0, nanoseconds};
    nanosleep(&interval, nullptr);
}

} // namespace

ReportFile::ReportFile() noexcept
{
    enlist();
}

void ReportFile::enlist() noexcept
{
    std::lock_guard<Mutex> guard(inFlightLock);
    if (listed_)
        return;
    previous_ = nullptr;
    next_ = firstInFlight;
    if (next_ != nullptr)
        next_->previous_ = this;
    firstInFlight = this;
    listed_ = true;
}

void ReportFile::unlist() noexcept
{
    std::lock_guard<Mutex> guard(inFlightLock);
    if (!listed_)
        return;
    (previous_ != nullptr ? previous_->next_ : firstInFlight) = next_;
    if (next_ != nullptr)
        next_->previous_ = previous_;
    previous_ = next_ = nullptr;
    listed_ = false;
}

bool ReportFile::open(const char* fileName) noexcept
{
    // A report stays in flight from its making on, without a moment out.
    if (handle_ != -1)
        closeDescriptor();
    if (ended_.load(std::memory_order_relaxed)) {
        unlist();
        return false;
    }
    enlist();
    failed_ = false;
    written_ = 0;
    {
        std::lock_guard<Mutex> guard(inFlightLock);
        ++opensUnderWay;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a reader, perhaps forever;
    // with it, a FIFO without one fails at once (ENXIO).
    int descriptor;
    do
        descriptor = ::open(fileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    while (descriptor == -1 && errno == EINTR);
    {
        std::lock_guard<Mutex> guard(inFlightLock);
        --opensUnderWay;
        handle_ = descriptor;
    }
    if (descriptor == -1) {
        unlist();
        return false;
    }
    // The writes then wait for a slow reader, so it gets the whole report.
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags == -1 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close();
        return false;
    }

    // flock, not fcntl record locks: a record lock belongs to the process, so
    // it keeps no other thread of the host out, and closing any descriptor of
    // the file anywhere in the process drops it. A flock lock belongs to this
    // open file description, which each report opens afresh, so it excludes
    // every other report in this process or another. A file system that
    // refuses the lock still gets the report, unlocked, as before.
    int locked;
    do
        locked = flock(descriptor, LOCK_EX);
    while (locked == -1 && errno == EINTR);
    locked_ = locked == 0;
    // The library's unloading may have ended the report while it waited.
    if (ended_.load(std::memory_order_relaxed)) {
        close();
        return false;
    }

    // Read under the lock: no other report can grow the file from here on.
    struct stat status;
    regular_ = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    startLength_ = regular_ ? static_cast<std::uint64_t>(status.st_size) : 0;
    // The report starts a line of its own. The line feed is the report's
    // first byte, so a failed report takes it back with the rest.
    if (regular_ && endsInPartialLine(fileName, status))
        write("\n", 1);
    return true;
}

void ReportFile::write(const char* data, std::size_t size) noexcept
{
    if (handle_ == -1 || failed_ || size == 0)
        return;
    const FaultSignalsBlocked blocked;
    while (size > 0) {
        // Ended by the library's unloading: close() cuts the report back.
        if (ended_.load(std::memory_order_relaxed)) {
            failed_ = true;
            return;
        }
        const ssize_t n = writeOnce(static_cast<int>(handle_), data, size, written_);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            written_ += static_cast<std::uint64_t>(n);
        } else if (n == 0 || errno != EINTR) {
            failed_ = true;
            return;
        }
    }
}

void ReportFile::close() noexcept
{
    if (handle_ != -1)
        closeDescriptor();
    unlist();
}

void ReportFile::closeDescriptor() noexcept
{
    const int descriptor = static_cast<int>(handle_);
    if (failed_ && regular_) {
        // Only while the file ends with exactly this report's bytes: a program
        // that ignores the lock may have appended after them, and its bytes
        // must stay.
        struct stat status;
        if (fstat(descriptor, &status) == 0 &&
            static_cast<std::uint64_t>(status.st_size) == startLength_ + written_) {
            const FaultSignalsBlocked blocked;
            while (ftruncate(descriptor, static_cast<off_t>(startLength_)) == -1 && errno == EINTR) {
            }
        }
    }
    // Unlocked before closing: a child the host forked meanwhile shares the
    // open file description and would otherwise hold the lock on.
    if (locked_)
        flock(descriptor, LOCK_UN);
    {
        // Forgotten first: a child forked from now on closes nothing of it,
        // and never a descriptor that its number names anew.
        std::lock_guard<Mutex> guard(inFlightLock);
        handle_ = -1;
    }
    ::close(descriptor);
    locked_ = false;
    regular_ = false;
}

void ReportFile::beforeFork() noexcept
{
    inFlightLock.lock();
    while (opensUnderWay != 0) {
        inFlightLock.unlock();
        pause(100'000);
        inFlightLock.lock();
    }
}

void ReportFile::afterForkInParent() noexcept
{
    inFlightLock.unlock();
}

void ReportFile::afterForkInChild() noexcept
{
    // Their threads are not in the child, which would otherwise hold a copy
    // of each descriptor, and with it a lock that a killed parent never lets
    // go, for good.
    for (ReportFile* report = firstInFlight; report != nullptr;) {
        ReportFile* next = report->next_;
        if (report->handle_ != -1)
            ::close(static_cast<int>(report->handle_));
        report->handle_ = -1;
        report->locked_ = false;
        report->previous_ = report->next_ = nullptr;
        report->listed_ = false;
        report = next;
    }
    firstInFlight = nullptr;
    opensUnderWay = 0;
    inFlightLock.unlock();
}

void ReportFile::endReportsInFlight() noexcept
{
    // Long enough for a report of any size the library makes to reach a disk
    // or a reader that takes it; a stuck reader holds the end no longer.
    constexpr std::chrono::seconds patience{5};
    // For the reports ended to cut themselves back, between their writes.
    constexpr std::chrono::seconds grace{1};
    const auto none = [] {
        std::lock_guard<Mutex> guard(inFlightLock);
        return firstInFlight == nullptr;
    };
    const auto waitFor = [&](std::chrono::steady_clock::duration bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!none()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            pause(1'000'000);
        }
        return true;
    };
    if (waitFor(patience))
        return;
    {
        std::lock_guard<Mutex> guard(inFlightLock);
        for (ReportFile* report = firstInFlight; report != nullptr; report = report->next_)
            report->ended_.store(true, std::memory_order_relaxed);
    }
    waitFor(grace);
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
