// The trace: the whole timing tree as a file of the trace event format
// that trace viewers open, one row of nested events per thread.
#ifndef KELTIMING_TRACEREPORT_H
#define KELTIMING_TRACEREPORT_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "Clock/Clock.h"
#include "Report/PieceQueue.h"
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

// The file step of a trace: the pieces become the new content of its file
// (Platform/FileReplacement.h), which is replaced only once the last piece
// is in; a trace abandoned part way, or a fault of the file, leaves the old
// file as it was.
class TraceFileStep : public PieceQueue::FileStep {
protected:
    explicit TraceFileStep(const char* fileName) noexcept : fileName_(fileName) {}
    ~TraceFileStep() = default;

private:
    void writeOut(PieceQueue& pieces) noexcept final;

    const char* fileName_;
};

// A trace to `fileName`, which must stay valid until finish() returns, in
// pieces of `pieceSize` bytes (see PieceQueue: formatting never waits for
// the file).
class TraceOutput final : private TraceFileStep, public PieceQueue {
public:
    TraceOutput(const char* fileName, std::size_t pieceSize)
        : TraceFileStep(fileName), PieceQueue(*this, pieceSize)
    {
    }

    // The size of the pieces for a trace of `nodes` timers.
    static std::size_t pieceSizeFor(std::size_t nodes) noexcept;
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
LastPiece writeTrace(TraceOutput& output, std::span<const TraceSource> sources, Ticks origin, Ticks now,
                    TickScale scale, std::uint64_t processId);

} // namespace kel

#endif
