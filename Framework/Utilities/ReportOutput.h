// The text of one report on its way to the file, a piece at a time.
#ifndef KELTIMING_REPORTOUTPUT_H
#define KELTIMING_REPORTOUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Mutex.h"
#include "Platform.h"

namespace kel {

// Formatting never waits for the file: the report's text is formatted while
// the tree is locked, and the file (its lock, a slow reader, the disk) is
// waited for only by a thread of the library's own or, once the tree's
// locks are let go, by the calling thread. When the text outgrows its first
// piece, that thread starts: it opens the file and writes each piece handed
// to it, in order, while the next one is filled, and gives written pieces
// back to be filled again; pieces the file has not taken yet stay in memory.
// Where no thread can be started (always on Windows, see Worker), the
// pieces wait for finish(). A report abandoned part way leaves nothing in
// the file.
class ReportOutput {
public:
    // The first piece, of `pieceSize` bytes, for a report to `fileName`,
    // which must stay valid until finish() returns.
    ReportOutput(const char* fileName, std::size_t pieceSize);
    ReportOutput(const ReportOutput&) = delete;
    ReportOutput& operator=(const ReportOutput&) = delete;
    ~ReportOutput() { finish(nullptr, 0); }

    char* firstPiece() const noexcept { return owned_.front().get(); }
    std::size_t pieceSize() const noexcept { return pieceSize_; }

    // Hands over `size` bytes at `piece`, a piece of this output, and
    // returns an empty piece to fill next. Throws std::bad_alloc when no
    // piece can be had; the report is then abandoned.
    char* hand(char* piece, std::size_t size);

    // Hands over the last `size` bytes at `piece` (none with a null piece)
    // and returns once the whole report is in the file, or was abandoned,
    // and the file is closed. Call without any lock of the tree held.
    void finish(char* piece, std::size_t size) noexcept;

    // Nothing of the report stays in the file.
    void abandon() noexcept { abandoned_.store(true, std::memory_order_relaxed); }

private:
    struct Piece {
        char* data;
        std::size_t size;
    };
    static void run(void* self) noexcept;
    // Queues a piece for the file; within the room reserved.
    void queue(Piece piece) noexcept;
    // Writes the queued pieces, in order, to the open file.
    void writeQueued() noexcept;

    const char* fileName_;
    const std::size_t pieceSize_;
    std::vector<std::unique_ptr<char[]>> owned_; // every piece
    // Under lock_: pieces for the file in a ring as large as owned_, and
    // pieces written and free to fill again.
    Mutex lock_;
    std::vector<Piece> ring_;
    std::size_t head_ = 0; // the oldest queued piece
    std::size_t queued_ = 0;
    std::vector<char*> free_;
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
