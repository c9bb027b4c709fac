// A file replaced whole, for output that a viewer reads while it may be
// written again. Implemented once per platform.
#ifndef KELTIMING_PLATFORM_FILEREPLACEMENT_H
#define KELTIMING_PLATFORM_FILEREPLACEMENT_H

#include <string_view>

namespace kel::platform {

// The bytes that replace a file, handed out a piece at a time.
class ReplacementBytes {
public:
    // The next piece, valid until the next call, waiting for it when it is
    // not ready yet; an empty one when there are no more, or when the
    // replacement is given up, which sets `abandoned`.
    virtual std::string_view next(bool& abandoned) noexcept = 0;

protected:
    ~ReplacementBytes() = default;
};

// Makes the file `fileName` hold exactly the pieces of `bytes`, one after
// another: they go to a new file beside it (beside the file a symbolic link
// names), which then takes its name, so that a reader that opens it finds
// the old content or the new, whole. Bytes go out as they are, whatever the
// platform's line ends. A file that cannot be written (the directory
// refuses a new file, a write fails, the disk is full) or bytes given up
// leave the old file as it was and nothing of the new one behind; false
// then, when the pieces not yet asked for are left to the caller. The new
// file has the old one's permission bits, or the usual ones of a new file.
// A file that is not a regular file (a FIFO, a terminal, /dev/null, NUL) is
// written in place instead, as a stream; a FIFO without a reader is
// skipped. No SIGPIPE or SIGXFSZ reaches the host. Allocates nothing.
bool replaceFile(const char* fileName, ReplacementBytes& bytes) noexcept;

} // namespace kel::platform

#endif
