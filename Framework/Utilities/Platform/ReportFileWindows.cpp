// The report file of ReportFile.h on Windows. Compiled into every library
// that appends reports.
#include "Platform/ReportFile.h"
#include "Platform/WriteWindows.h"

#include <windows.h>

#include <cstdint>

namespace kel::platform {

namespace {

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Windows locks are mandatory: a lock over the file's bytes would make a
// viewer's reads fail while a report is written. Every report locks this one
// byte instead, far beyond the end of any real file, so reports exclude one
// another and nothing else notices.
OVERLAPPED lockedByte()
{
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x40000000; // byte 2^62
    return at;
}

// Whether the disk file open as `file`, `length` bytes long, ends in a line
// without its line feed (a report cut off by a kill, a host's own last
// line). The report's handle may only write, so the last byte is read
// through a second handle of the same file; a file that cannot be read so
// counts as ending in a whole line.
bool endsInPartialLine(HANDLE file, std::uint64_t length) noexcept
{
    if (length == 0)
        return false;
    const HANDLE reader = ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (reader == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(length - 1);
    at.OffsetHigh = static_cast<DWORD>((length - 1) >> 32);
    char last = '\n';
    DWORD done = 0;
    if (!ReadFile(reader, &last, 1, &done, &at) || done != 1)
        last = '\n';
    CloseHandle(reader);
    return last != '\n';
}

} // namespace

ReportFile::ReportFile() noexcept = default;

bool ReportFile::open(const char* fileName) noexcept
{
    close();
    // The sharing fopen gives: a viewer or another writer that has the file
    // open does not stop a report; an exclusive opener does.
    const HANDLE file = CreateFileA(fileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    handle_ = reinterpret_cast<std::intptr_t>(file);
    failed_ = false;
    written_ = 0;
    regular_ = GetFileType(file) == FILE_TYPE_DISK;
    if (regular_) {
        // A file system that refuses the lock still gets the report, unlocked.
        OVERLAPPED at = lockedByte();
        locked_ = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
        // Read under the lock: no other report can grow the file from here on.
        LARGE_INTEGER length;
        if (GetFileSizeEx(file, &length))
            startLength_ = static_cast<std::uint64_t>(length.QuadPart);
        else
            regular_ = false; // nothing known to cut back to
    }
    // The report starts a line of its own. The line feed is the report's
    // first byte, so a failed report takes it back with the rest.
    if (regular_ && endsInPartialLine(file, startLength_))
        write("\n", 1);
    return true;
}

void ReportFile::write(const char* data, std::size_t size) noexcept
{
    if (handle_ == -1 || failed_)
        return;
    // Text mode by hand, whatever the C runtime's default mode: every LF goes
    // out as CR LF. The stack buffer keeps a report free of allocations.
    char text[16 * 1024];
    while (size > 0) {
        std::size_t used = 0;
        std::size_t taken = 0;
        while (taken < size && used + 2 <= sizeof text) {
            const char c = data[taken++];
            if (c == '\n')
                text[used++] = '\r';
            text[used++] = c;
        }
        if (!writeAll(handleOf(handle_), regular_, text, used, written_)) {
            failed_ = true;
            return;
        }
        data += taken;
        size -= taken;
    }
}

void ReportFile::close() noexcept
{
    if (handle_ == -1)
        return;
    const HANDLE file = handleOf(handle_);
    if (failed_ && regular_) {
        // Only while the file ends with exactly this report's bytes: a program
        // that ignores the lock may have appended after them, and its bytes
        // must stay.
        LARGE_INTEGER length;
        LARGE_INTEGER start;
        start.QuadPart = static_cast<LONGLONG>(startLength_);
        if (GetFileSizeEx(file, &length) && static_cast<std::uint64_t>(length.QuadPart) == startLength_ + written_ &&
            SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
            SetEndOfFile(file);
    }
    if (locked_) {
        OVERLAPPED at = lockedByte();
        UnlockFileEx(file, 0, 1, 0, &at);
    }
    CloseHandle(file);
    handle_ = -1;
    locked_ = false;
    regular_ = false;
}

void ReportFile::beforeFork() noexcept {}
void ReportFile::afterForkInParent() noexcept {}
void ReportFile::afterForkInChild() noexcept {}
void ReportFile::endReportsInFlight() noexcept {}

} // namespace kel::platform
