// The process-wide timing registry.
#ifndef KELTIMING_TIMINGANALYSIS_H
#define KELTIMING_TIMINGANALYSIS_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Clock/Clock.h"
#include "Platform/Mutex.h"
#include "Platform/ThreadState.h"
#include "Tree/EndedThreads.h"
#include "Tree/ThreadTimers.h"
#include "Tree/TimerWalk.h"
#include "Tree/TreeLocks.h"

namespace kel {

struct ReportRequest;
class RegistryView;

// The on/off switch, the one timing tree and, for each thread, the path of
// timers it has open. Reached only through instance(); discarded by
// release().
//
// Each thread that times gets a part of its own (ThreadTimers): the timers
// it started and its open path, written by it alone, so that the starts and
// stops of different threads never share memory or wait for each other.
// The tree is the registry's root with, as its children, the top-level
// timers of every part in the order they were started; below them each
// subtree belongs to one part. Queries and reports hold the registry's lock
// and read every part under the part's own lock.
//
// A release does not touch the parts of other threads, which may be in the
// middle of a start: it only ends the registry's generation. A part whose
// generation is not the current one is empty to readers, and its thread
// clears it at its next start or stop.
class TimingAnalysis {
public:
    static constexpr const char* rootName = "__Root__";
    static constexpr const char* enablingVariable = "KEL_ENABLE_TIMING_ANALYSIS";
    static constexpr const char* aggregatingVariable = "KEL_TIMING_AGGREGATE";

    // Whether a value of the aggregating variable switches aggregation on:
    // 1, on, yes or true, in any case, with surrounding blanks ignored.
    static bool aggregationRequested(const char* value) noexcept;

    // The current registry, created on first use: switched off, with the
    // root open on the calling thread's path, then switched on if the
    // enabling variable is defined. The environment is read only at
    // creation.
    static TimingAnalysis& instance();

    // The registry's storage, whether a registry exists or not: for starts
    // and stops, which create it themselves when there is none.
    static TimingAnalysis& registry() noexcept;

    // Discards the current registry, if any, with every thread's timers and
    // open path. Allocates nothing.
    static void release() noexcept;

    // For the library's unloading (dlclose, FreeLibrary, or the process's
    // end): frees what no running thread may be using, the parts of ended
    // threads and the caller's; calls made later find no registry and
    // create one.
    static void shutdown() noexcept;
    // For the library's load: from then on a fork takes every lock of the
    // library first and leaves the child none held by a thread it has not got.
    static void handleForks() noexcept;

    TimingAnalysis(const TimingAnalysis&) = delete;
    TimingAnalysis& operator=(const TimingAnalysis&) = delete;

    void switchTiming(bool on);
    bool enabled() const noexcept { return switchOf(state_.load(std::memory_order_acquire)) == on; }

    // Opens a timer on the calling thread's path, creating the registry
    // first when there is none; ignored while off. While off this is a load
    // and a test: the work is out of line, so that its frame is not set up
    // for nothing.
    void startTimer(const char* name)
    {
        const std::uint64_t state = state_.load(std::memory_order_acquire);
        if (switchOf(state) == on) [[likely]]
            return openTimer(name, state);
        if (switchOf(state) == absent)
            startTimerSlowly(name);
    }

    // Stops the innermost timer of the calling thread's path, which must be
    // named `name`, creating the registry first when there is none; ignored
    // while off. A refused stop changes nothing and says why. Throws only
    // std::bad_alloc, when the registry or the thread's part cannot be made.
    StopStatus stopTimer(const char* name)
    {
        const std::uint64_t state = state_.load(std::memory_order_acquire);
        if (switchOf(state) == on) [[likely]]
            return closeTimer(name, state);
        if (switchOf(state) == absent)
            return stopTimerSlowly(name);
        return StopStatus::stopped;
    }

    // A stop whose name needs work before it can be compared (a copy, a
    // comparison in place) reads the clock first, then stops at that
    // reading, so that the work stays out of the timer's time. The reading
    // is of the registry's clock, for a registry that is on; stopTimerAt()
    // reads again where the reading may not be the current registry's.
    // `name` is not null; it may be the thread's innermost open timer's
    // stored name.
    Ticks clockReading() const noexcept { return clock_.read(); }
    StopStatus stopTimerAt(const char* name, Ticks now);

    // The name the calling thread stored last, while timing is on and its
    // part belongs to the current registry; null otherwise. A start by it,
    // startTimerByStoredName(), copies nothing.
    const char* newestName() const noexcept;
    // startTimer(name) for a name that may be stored in the calling thread's
    // part, which a start that joins the thread to a new registry clears:
    // then with a copy.
    void startTimerByStoredName(const char* name);

    // The name of the calling thread's innermost open timer; null while off
    // and when it has none open in this registry. Creates nothing.
    const char* innermostName() const noexcept;

    // Seconds of the first timer of this name in pre-order; 0.0 while off,
    // for running timers and for unknown names.
    double elapsedSeconds(const char* name);

    // Appends the report to its file and, when asked, releases the registry.
    void writeReport(const ReportRequest& request);

    // Appends the statistics report to its file and, when asked, releases
    // the registry.
    void writeSummary(const ReportRequest& request);

    // Replaces its file with the trace of the whole tree (the request's
    // title is not used) and, when asked, releases the registry.
    void writeTrace(const ReportRequest& request);

    // The statistics of every path as summaryData() writes them; empty
    // while off.
    std::string summaryData();

    // The calling thread's context (see KelGetTimingContext); 0 while off.
    std::uint64_t timingContext() noexcept;

    // Makes the calling thread adopt `context`; a KEL_ADOPT_ code (see
    // KelAdoptTimingContext).
    int adoptTimingContext(std::uint64_t context) noexcept;

    // Whether later starts reuse a child of the same name (see KelTiming.h).
    void aggregateTiming(bool on);

private:
    friend void threadEnded(ThreadTimers* part) noexcept;
    friend class RegistryView;
    friend union RegistryHolder;

    // The state word: the generation, which counts creations, whether
    // starts aggregate, and the switch, in one atomic so that a start checks
    // them all with one load.
    static constexpr std::uint64_t absent = 0, off = 1, on = 2;
    static constexpr std::uint64_t aggregating = 4;
    static constexpr unsigned generationShift = 3;
    static constexpr std::uint64_t switchOf(std::uint64_t state) noexcept { return state & 3; }
    static constexpr std::uint64_t generationOf(std::uint64_t state) noexcept { return state >> generationShift; }

    constexpr TimingAnalysis() = default;

    void create();
    // Creates the registry when there is none.
    void createLocked();
    void releaseLocked() noexcept;
    // A start and a stop while on, in the registry of `state`: the one
    // check of the name, then the calling thread's part, joined to the
    // registry first when it is not yet (joinAndOpen, joinAndClose). A start
    // takes its clock reading last, a stop first (see ThreadTimers).
    [[gnu::noinline]] void openTimer(const char* name, std::uint64_t state);
    [[gnu::noinline]] StopStatus closeTimer(const char* name, std::uint64_t state);
    [[gnu::noinline]] void joinAndOpen(const char* name);
    [[gnu::noinline]] StopStatus joinAndClose(const char* name);
    // The one place a start is made per call or aggregated, as `state` says.
    void openOn(ThreadTimers& part, const char* name, std::uint64_t state);
    // The calling thread's part, joined to the current registry (created
    // first when there is none); null while off.
    ThreadTimers* joinForTiming();
    // A start and a stop with no registry: it is created first, and they go
    // on as openTimer and closeTimer while it is on.
    [[gnu::noinline]] void startTimerSlowly(const char* name);
    [[gnu::noinline]] StopStatus stopTimerSlowly(const char* name);
    // The state of the registry, created first when there is none.
    std::uint64_t createdState();
    // The calling thread's part, made current; registered first if new.
    ThreadTimers& joinLocked();
    // The parts that belong to the current registry, in order of arrival.
    template <class Visit>
    void forEachCurrentPart(Visit&& visit) const;
    // Calls use(walk) with the current registry's tree: every part locked,
    // and in the walk in the order its thread joined. Allocates before it
    // calls. Under lock_, with a registry.
    template <class Use>
    void useCurrentTree(Use&& use) const;
    // A report whose text goes through the pieces of an `Output` (a
    // PieceQueue with its file step): format(walk, make) calls
    // make(pieceSize) for the output, fills it and returns its last piece,
    // under the locks; the file is waited for once they are let go.
    template <class Output, class Format>
    void writeInPieces(const ReportRequest& request, Format&& format);
    // Moves the timers of a part whose thread has ended into the part of
    // ended threads; false when they stay where they are.
    bool retainLocked(const ThreadTimers& part) noexcept;
    // A fork copies the process with only the forking thread: every lock is
    // taken before it, so that the child finds none held by a thread it has
    // not got, and the other threads' parts are ended in the child.
    static void beforeFork() noexcept;
    static void afterForkInParent() noexcept;
    static void afterForkInChild() noexcept;
    void append(ThreadTimers* part) noexcept;
    // Frees a part, unlinked, and gives its card back.
    static void destroy(ThreadTimers* part) noexcept;
    void unlink(ThreadTimers* part) noexcept;
    void moveToEnd(ThreadTimers& part) noexcept;

    std::atomic<std::uint64_t> state_{absent};
    std::uint64_t lastGeneration_ = 0;
    // Read by every start and stop of every thread; started at each
    // creation.
    Clock clock_;
    // Creation, release, switching, queries, reports, and the list of parts.
    mutable Mutex lock_;
    ThreadTimers* firstPart_ = nullptr;
    ThreadTimers* lastPart_ = nullptr;
    // The timers of ended threads, in one part of no thread's, which is
    // among the parts of the list.
    EndedThreads ended_;
    // Given to each part that joins a registry, in the order they join.
    std::uint64_t lastJoinRank_ = 0;

};

// The registry's storage, never destroyed: hosts may still call from their
// static destructors and atexit handlers after the library's own have run.
union RegistryHolder {
    TimingAnalysis registry;
    constexpr RegistryHolder() : registry() {}
    ~RegistryHolder() {}
};
extern RegistryHolder registryHolder;

template <class Visit>
inline void TimingAnalysis::forEachCurrentPart(Visit&& visit) const
{
    const std::uint64_t generation = generationOf(state_.load(std::memory_order_relaxed));
    for (ThreadTimers* part = firstPart_; part != nullptr; part = part->next)
        if (part->generation == generation)
            visit(*part);
}

template <class Use>
inline void TimingAnalysis::useCurrentTree(Use&& use) const
{
    std::size_t parts = 0;
    forEachCurrentPart([&](const ThreadTimers&) { ++parts; });
    TreeLocks locks(parts);

    TimerWalk walk(parts);
    forEachCurrentPart([&](const ThreadTimers& part) { locks.add(part.timers); });
    locks.lock();
    forEachCurrentPart([&](const ThreadTimers& part) {
        if (!ended_.holds(part))
            return walk.add(part.timers, part.joinRank, part.card() != nullptr ? part.card()->index() : 0);
        ended_.addTo(walk);
    });
    use(walk);
}

inline TimingAnalysis& TimingAnalysis::registry() noexcept
{
    return registryHolder.registry;
}

inline TimingAnalysis& TimingAnalysis::instance()
{
    TimingAnalysis& registry = registryHolder.registry;
    if (switchOf(registry.state_.load(std::memory_order_acquire)) == absent) [[unlikely]]
        registry.create();
    return registry;
}

} // namespace kel

#endif
