// The text of one report on its way to its file, a piece at a time, and the
// thread of the library's own that may take it there.
#ifndef KELTIMING_PIECEQUEUE_H
#define KELTIMING_PIECEQUEUE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Platform/FileReplacement.h"
#include "Platform/Mutex.h"
#include "Platform/Worker.h"

namespace kel {

// Formatting never waits for the file: the report's text is formatted while
// the tree is locked, and the file (its lock, a slow reader, the disk) is
// waited for only by a thread of the library's own or, once the tree's
// locks are let go, by the calling thread. When the text outgrows its first
// piece, that thread starts: it runs the file step, which takes each piece
// handed over, in order, while the next one is filled, and frees it; pieces
// the file has not taken yet stay in memory. Every hand-over allocates
// exactly one piece, however fast the file takes them. Where no thread can
// be started (always on Windows, see Worker), the pieces wait for finish().
class PieceQueue : public platform::ReplacementBytes {
public:
    // What takes the pieces to a file: one call a report, on the queue's
    // thread or in finish(), that asks next() for them until it gives none.
    class FileStep {
    public:
        virtual void writeOut(PieceQueue& pieces) noexcept = 0;

    protected:
        ~FileStep() = default;
    };

    // The first piece, of `pieceSize` bytes, for the file step `step`,
    // which must outlive the queue.
    PieceQueue(FileStep& step, std::size_t pieceSize);
    PieceQueue(const PieceQueue&) = delete;
    PieceQueue& operator=(const PieceQueue&) = delete;
    // Abandons the report if finish() has not run, waits for the file step,
    // and frees every piece, the one being filled too.
    ~PieceQueue();

    char* firstPiece() const noexcept { return filling_->bytes(); }
    std::size_t pieceSize() const noexcept { return pieceSize_; }

    // Hands over `size` bytes at `piece`, the piece being filled, and
    // returns an empty piece to fill next. Throws std::bad_alloc when no
    // piece can be had; the report is then to be abandoned.
    char* hand(char* piece, std::size_t size);

    // Hands over the last `size` bytes at `piece` (none when null) and
    // returns once the file step has ended, or was never run because the
    // report was abandoned. Call without any lock of the tree held.
    void finish(char* piece, std::size_t size) noexcept;

    // Gives the report up: the file step is not run, or next() ends it
    // with `abandoned` set.
    void abandon() noexcept { abandoned_.store(true, std::memory_order_relaxed); }

    // For the file step: the next piece handed over, valid until the next
    // call, waiting for it; an empty one after the last, or once the report
    // is abandoned, which sets `abandoned`.
    std::string_view next(bool& abandoned) noexcept final;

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
    // Appends the piece being filled, `size` bytes at `bytes`, to the
    // queue; under lock_.
    void queue(char* bytes, std::size_t size) noexcept;
    // The oldest piece handed over, waiting for one while more are to come;
    // null once the last has been taken.
    Piece* take() noexcept;
    static void run(void* self) noexcept;
    // Runs the file step unless the report is abandoned, then frees what it
    // did not take.
    void takeToFile() noexcept;

    FileStep& step_;
    const std::size_t pieceSize_;
    Piece* filling_;           // the piece being filled, until handed over
    Piece* writing_ = nullptr; // the piece the file step has now
    bool outgrown_ = false;    // a piece has been handed over before the last
    bool done_ = false;        // finish() has run
    // Under lock_: the pieces for the file, oldest first, and whether the
    // last has been handed over.
    Mutex lock_;
    Piece* head_ = nullptr;
    Piece* tail_ = nullptr;
    bool finished_ = false;
    // Counts hand-overs, so that the file step sleeps while nothing is new.
    std::atomic<std::uint32_t> signal_{0};
    std::atomic<bool> abandoned_{false};
    platform::Worker worker_;
};

// The last piece of a report, which the queue has not been handed yet: for
// finish().
struct LastPiece {
    char* data;
    std::size_t size;
};

// Where a writer fills a queue's pieces: room for a few bytes at a time,
// text of any length over as many pieces as it needs, and what is left for
// finish(). Inline throughout, for the writers' loops, which may keep the
// end in a local and give it back with moveTo() before the next call here.
class PieceCursor {
public:
    PieceCursor() = default;
    explicit PieceCursor(PieceQueue& queue) noexcept
        : queue_(&queue), piece_(queue.firstPiece()), end_(piece_), capacityEnd_(piece_ + queue.pieceSize())
    {
    }

    char* end() const noexcept { return end_; }
    char* capacityEnd() const noexcept { return capacityEnd_; }
    void moveTo(char* end) noexcept { end_ = end; }

    // Room for `bytes` more at end(), no more than a piece holds.
    char* room(std::size_t bytes)
    {
        if (static_cast<std::size_t>(capacityEnd_ - end_) < bytes) [[unlikely]]
            handOver();
        return end_;
    }

    // Hands the piece to the queue and goes on in a fresh one; throws as
    // PieceQueue::hand does.
    void handOver()
    {
        piece_ = end_ = queue_->hand(piece_, static_cast<std::size_t>(end_ - piece_));
        capacityEnd_ = piece_ + queue_->pieceSize();
    }

    void append(std::string_view text)
    {
        fill(text.size(), [&](char* out, std::size_t part) {
            std::memcpy(out, text.data(), part);
            text.remove_prefix(part);
        });
    }

    // `text` with each character as `convert` gives it.
    template <class Convert>
    void append(std::string_view text, Convert convert)
    {
        fill(text.size(), [&](char* out, std::size_t part) {
            std::transform(text.data(), text.data() + part, out, convert);
            text.remove_prefix(part);
        });
    }

    void appendRepeated(std::size_t count, char c)
    {
        fill(count, [&](char* out, std::size_t part) { std::memset(out, c, part); });
    }

    LastPiece last() const noexcept { return {piece_, static_cast<std::size_t>(end_ - piece_)}; }

private:
    // `count` bytes, `write(out, part)` writing each part that fits.
    template <class Write>
    void fill(std::size_t count, Write write)
    {
        while (count != 0) {
            if (end_ == capacityEnd_)
                handOver();
            const std::size_t part = std::min(count, static_cast<std::size_t>(capacityEnd_ - end_));
            write(end_, part);
            end_ += part;
            count -= part;
        }
    }

    PieceQueue* queue_ = nullptr;
    char* piece_ = nullptr; // the piece being filled
    char* end_ = nullptr;   // end of the text so far
    char* capacityEnd_ = nullptr;
};

} // namespace kel

#endif
