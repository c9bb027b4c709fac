// The trace: the whole timing tree as a file of the trace event format
// that trace viewers open, one row of nested events per thread.
#ifndef KELTIMING_TRACEREPORT_H
#define KELTIMING_TRACEREPORT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Clock/Clock.h"
#include "Platform/FileReplacement.h"
#include "Platform/Mutex.h"
#include "Platform/Worker.h"
#include "Tree/TimerStore.h"

namespace kel {

// One part of the tree as the trace sees it: a thread's own timers, or the
// copies of the timers of ended threads that the part of ended threads
// holds, each thread's in a run of its own (TimerStore::threadOf).
struct TraceSource {
    const TimerStore* tree;
    TimerStore::Index size; // the nodes [0, size) published when the trace began
    std::size_t adoptions;  // the adoption entries noted by then
    std::uint64_t rank;     // the thread's join rank; copies carry their own
    bool copies;            // several ended threads' copies
    bool ended;             // the thread has ended
};

// A trace on its way to its file, a piece at a time. As the elapsed
// report's output (ReportOutput) does, it formats while the tree is locked
// and waits for the file only on a thread of the library's own or, once the
// locks are let go, in finish(): when the text outgrows its first piece,
// that thread starts, makes the new file and writes each piece handed to
// it while the next one is filled, and frees it. Where no thread can be
// started (always on Windows, see Worker) the pieces wait for finish().
// The file is replaced only once the last piece is in the new one; a trace
// abandoned part way leaves the old file as it was.
class TraceOutput final : private platform::ReplacementBytes {
public:
    // The first piece, of `pieceSize` bytes, for a trace to `fileName`,
    // which must stay valid until finish() returns.
    TraceOutput(const char* fileName, std::size_t pieceSize);
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;
    ~TraceOutput();

    // The size of the pieces for a trace of `nodes` timers.
    static std::size_t pieceSizeFor(std::size_t nodes) noexcept;

    char* firstPiece() const noexcept { return first_->bytes(); }
    std::size_t pieceSize() const noexcept { return pieceSize_; }

    // Hands over `size` bytes at `piece`, the piece being filled, and
    // returns an empty one to fill next. Throws std::bad_alloc when no
    // piece can be had; the trace is then to be abandoned.
    char* hand(char* piece, std::size_t size);

    // Hands over the last `size` bytes at `piece` and returns once the file
    // is replaced, or was left as it was. Call without any lock of the tree
    // held.
    void finish(char* piece, std::size_t size) noexcept;

    // The file stays as it was.
    void abandon() noexcept { abandoned_.store(true, std::memory_order_relaxed); }

    // Takes back `piece`, the one being filled when formatting failed, to
    // be freed with the others.
    void keep(char* piece) noexcept;

private:
    // A piece's bytes follow its header in one allocation.
    struct Piece {
        Piece* next;
        std::size_t size;
        char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
        static Piece* of(char* bytes) noexcept { return reinterpret_cast<Piece*>(bytes) - 1; }
    };
    Piece* allocate() const;
    static void release(Piece* piece) noexcept;
    static void run(void* self) noexcept;
    // The oldest queued piece, or null; under lock_.
    Piece* take() noexcept;
    // Frees every queued piece, waiting for the last one to be handed over.
    void discardRest() noexcept;
    std::string_view next(bool& abandoned) noexcept override;

    const char* fileName_;
    const std::size_t pieceSize_;
    Piece* first_;
    Piece* writing_ = nullptr; // the piece the file has now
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
    platform::Worker worker_;
};

// The last piece of a trace, which the output has not been handed yet.
struct TraceEnd {
    char* data;
    std::size_t size;
};

// Formats the trace of `sources` into `output`, as one JSON object,
// {"traceEvents": [...], "displayTimeUnit": "ms"}: for each thread a
// "thread_name" metadata event, then one complete ("X") event per timer,
// the registry's root left out, all with `processId` as pid and the thread's
// place among the threads' join ranks (from 1) as tid. ts and dur are
// microseconds since `origin` (the root's start reading), from ticks turned
// into nanoseconds through `scale` as the elapsed report turns them, so a
// stopped timer's dur is its line's seconds. A running timer lasts until
// `now`, with "running": true in its args. An aggregated timer is one event
// from its first call's start, as long as the total of its calls (with the
// running one up to `now`), with its calls, total, min and max in args; its
// children are laid end to end from its start in the order they were first
// started, a per-call child's own children at their offsets within it.
// Elsewhere events keep their start readings, except that one which would
// begin inside the event before it (laid out after an aggregated timer)
// begins at that event's end; no event reaches past its parent's end, so
// the events of a thread nest perfectly. Names are JSON strings of their
// bytes, each byte that is not part of valid UTF-8 written as U+FFFD. The
// sources' trees are locked while this runs. Throws std::bad_alloc when
// memory runs out.
TraceEnd writeTrace(TraceOutput& output, std::span<const TraceSource> sources, Ticks origin, Ticks now,
                    TickScale scale, std::uint64_t processId);

// Appends `text` to `out` as the inside of a JSON string: quotes,
// backslashes and control bytes escaped, bytes that are not valid UTF-8 as
// U+FFFD.
void appendJsonText(std::string& out, std::string_view text);

} // namespace kel

#endif
