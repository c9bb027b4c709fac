// A write of a file the library writes (a report appended, a file
// replaced whole), in pieces WriteFile takes. For the Windows platform's
// files.
#ifndef KELTIMING_PLATFORM_WRITEWINDOWS_H
#define KELTIMING_PLATFORM_WRITEWINDOWS_H

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Platform/WriteAllowance.h"

namespace kel::platform {

// The whole of `data` with WriteFile, each piece at the end of a disk file (as
// O_APPEND does elsewhere) or where a device or pipe takes it; false on a
// failure, when `written` counts the bytes that went out before it.
inline bool writeAll(HANDLE file, bool atEnd, const char* data, std::size_t size, std::uint64_t& written) noexcept
{
    while (size > 0) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        int error = 0;
        piece = static_cast<DWORD>(writeAllowance(written, piece, error));
        if (piece == 0)
            return false;
        OVERLAPPED end{};
        end.Offset = 0xFFFFFFFF; // both halves all ones: at the end of the file
        end.OffsetHigh = 0xFFFFFFFF;
        DWORD done = 0;
        if (!WriteFile(file, data, piece, &done, atEnd ? &end : nullptr) || done == 0)
            return false;
        data += done;
        size -= done;
        written += done;
    }
    return true;
}

} // namespace kel::platform

#endif
