// The text of one report on its way to the file, a piece at a time.
#ifndef KELTIMING_REPORTOUTPUT_H
#define KELTIMING_REPORTOUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Platform/Mutex.h"
#include "Platform/ReportFile.h"
#include "Platform/Worker.h"

namespace kel {

// Formatting never waits for the file: the report's text is formatted while
// the tree is locked, and the file (its lock, a slow reader, the disk) is
// waited for only by a thread of the library's own or, once the tree's
// locks are let go, by the calling thread. When the text outgrows its first
// piece, that thread starts: it opens the file and writes each piece handed
// to it, in order, while the next one is filled, and frees it; pieces the
// file has not taken yet stay in memory. Every hand-over allocates exactly
// one piece, however fast the file takes them. Where no thread can be
// started (always on Windows, see Worker), the pieces wait for finish(). A
// report abandoned part way leaves nothing in the file.
class ReportOutput {
public:
    // The first piece, of `pieceSize` bytes, for a report to `fileName`,
    // which must stay valid until finish() returns.
    ReportOutput(const char* fileName, std::size_t pieceSize);
    ReportOutput(const ReportOutput&) = delete;
    ReportOutput& operator=(const ReportOutput&) = delete;
    ~ReportOutput();

    char* firstPiece() const noexcept { return first_->bytes(); }
    std::size_t pieceSize() const noexcept { return pieceSize_; }

    // Hands over `size` bytes at `piece`, the piece being filled, and
    // returns an empty piece to fill next. Throws std::bad_alloc when no
    // piece can be had; the report is then to be abandoned.
    char* hand(char* piece, std::size_t size);

    // Hands over the last `size` bytes at `piece` and returns once the whole
    // report is in the file, or was abandoned, and the file is closed. Call
    // without any lock of the tree held.
    void finish(char* piece, std::size_t size) noexcept;

    // Nothing of the report stays in the file.
    void abandon() noexcept { abandoned_.store(true, std::memory_order_relaxed); }

private:
    // A piece's bytes follow its header in one allocation.
    struct Piece {
        Piece* next;
        std::size_t size; // bytes of text in it
        char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
        static Piece* of(char* bytes) noexcept { return reinterpret_cast<Piece*>(bytes) - 1; }
    };
    Piece* allocate() const;
    static void release(Piece* piece) noexcept;
    static void run(void* self) noexcept;
    // Appends a piece to the queue; under lock_.
    void queue(Piece* piece) noexcept;
    // The oldest queued piece, or null; under lock_.
    Piece* take() noexcept;
    // Writes and frees every queued piece, on the calling thread.
    void writeQueued() noexcept;

    const char* fileName_;
    const std::size_t pieceSize_;
    Piece* first_;
    // Under lock_: the pieces for the file, oldest first, and whether the
    // last has been handed over.
    Mutex lock_;
    Piece* head_ = nullptr;
    Piece* tail_ = nullptr;
    bool finished_ = false;
    // Counts hand-overs, so that the thread sleeps while nothing is new.
    std::atomic<std::uint32_t> signal_{0};
    std::atomic<bool> abandoned_{false};
    bool done_ = false; // finish() has run
    platform::ReportFile file_;
    platform::Worker worker_;
};

} // namespace kel

#endif
