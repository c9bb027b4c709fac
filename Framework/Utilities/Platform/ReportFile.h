// A report file: appended whole or not at all, under a lock shared by every
// report of this library. Implemented once per platform.
#ifndef KELTIMING_PLATFORM_REPORTFILE_H
#define KELTIMING_PLATFORM_REPORTFILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kel::platform {

// One report appended to a file, whole or not at all. open() takes a lock
// that keeps every other report of this library, in any thread or process,
// out of the file until close(); writes go to its end in text mode (the
// platform's line ends). When a write fails, later writes do nothing and
// close() cuts a regular file back to the length it had before the report,
// so a failed report leaves nothing behind. Files that are not regular (a
// FIFO, a terminal, /dev/null) are written the same way, but there is
// nothing to cut back; a FIFO without a reader cannot be opened.
//
// A report is in flight from the making of its ReportFile (before its text
// is formatted) to its close(), and again from an open() after that. The
// reports in flight are known to the process as a whole, for two moments
// when their own threads cannot act: a fork, whose child has none of them
// but a copy of each one's descriptor, and the library's unloading, which
// must not leave a report cut off. Windows keeps no such list: it has no
// fork, and its process's end ends the other threads before the library
// unloads, leaving a report they wrote as it was.
class ReportFile {
public:
    ReportFile() noexcept;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile() { close(); }

    // Opens the file for appending, creating it when missing and sharing it
    // with other openers, and waits for the lock; false when the file cannot
    // be opened, and when the library's unloading has ended the report.
    bool open(const char* fileName) noexcept;
    void write(const char* data, std::size_t size) noexcept;
    // Makes close() cut the report back, as a failed write does.
    void abandon() noexcept { failed_ = true; }
    // Whether a write failed or the report was abandoned: close() then cuts
    // it back. For callers that tell their host the outcome.
    bool failed() const noexcept { return failed_; }
    // Closes the file, if open; the report is no longer in flight.
    void close() noexcept;

    // Around a fork, from the registry's fork handlers: beforeFork() waits
    // for opens under way and holds the reports in flight still until
    // afterForkInParent(); afterForkInChild() closes the child's copies of
    // their descriptors without unlocking them (a lock belongs to the open
    // file, which the parent's report still writes through) and forgets
    // them, so that the child's own reports open and lock afresh.
    static void beforeFork() noexcept;
    static void afterForkInParent() noexcept;
    static void afterForkInChild() noexcept;

    // For the library's unloading: waits, up to a bound, for every report
    // in flight to close. A report still in flight after it writes nothing
    // more, and cuts its file back as a failed write does, unless a write of
    // it never returns (a FIFO that nobody reads); the wait for that is
    // bounded too.
    static void endReportsInFlight() noexcept;

private:
    // The list of reports in flight.
    void enlist() noexcept;
    void unlist() noexcept;
    void closeDescriptor() noexcept;

    std::atomic<bool> ended_{false}; // by the library's unloading: no more writes
    ReportFile* previous_ = nullptr;
    ReportFile* next_ = nullptr;
    bool listed_ = false;

    std::intptr_t handle_ = -1;     // the descriptor or HANDLE; -1 when closed
    std::uint64_t startLength_ = 0; // bytes in the file before this report
    std::uint64_t written_ = 0;     // bytes this report has put in the file
    bool locked_ = false;
    bool regular_ = false; // a file that can be cut back
    bool failed_ = false;
};

} // namespace kel::platform

#endif
