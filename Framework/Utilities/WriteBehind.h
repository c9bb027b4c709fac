// The writes of a large report on a thread of their own.
#ifndef KELTIMING_WRITEBEHIND_H
#define KELTIMING_WRITEBEHIND_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Platform.h"

namespace kel {

// Writes the pieces of a report to its file, one at a time and in order, on
// a thread of its own, so that writing one piece overlaps with formatting
// the next. The caller alternates between two buffers.
class WriteBehind {
public:
    WriteBehind() = default;
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind() { finish(); }

    // Starts the thread that writes to `file`; false when it cannot be
    // started, and then the caller writes the file itself.
    bool start(platform::ReportFile& file) noexcept;
    bool started() const noexcept { return worker_.started(); }

    // Waits until the piece handed over before is in the file, then hands
    // over `size` bytes at `data`, which must stay as they are until the
    // next write() or finish() returns.
    void write(const char* data, std::size_t size) noexcept;

    // Waits until every piece is in the file and the thread has ended.
    void finish() noexcept;

private:
    static void run(void* self) noexcept;
    void waitWhilePending() noexcept;

    // What the thread is to do; changed with release, read with acquire,
    // so that the piece's bytes travel with it.
    enum State : std::uint32_t { idle, pending, stopping };
    std::atomic<std::uint32_t> state_{idle};
    platform::ReportFile* file_ = nullptr;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    platform::Worker worker_;
};

} // namespace kel

#endif
