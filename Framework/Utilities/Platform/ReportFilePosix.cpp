// The report file of ReportFile.h on POSIX systems. Compiled into every
// library that appends reports.
#include "Platform/Mutex.h"
#include "Platform/ReportFile.h"
#include "Platform/WritePosix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace kel::platform {

namespace {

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
    // refuses the lock still gets the report, unlocked.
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
    // or a reader that takes it; a stuck reader holds the end no longer than that.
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

} // namespace kel::platform
