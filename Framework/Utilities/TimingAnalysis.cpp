#include "TimingAnalysis.h"

#include <cstdlib>
#include <memory>

#include "CalendarTime.h"
#include "ElapsedTimeReport.h"
#include "TimerWalk.h"

namespace kel {

constinit RegistryHolder registryHolder;

namespace {

// Unloading the library (dlclose, FreeLibrary, or the process's end) frees
// what the registry holds.
struct UnloadRelease {
    UnloadRelease() = default;
    UnloadRelease(const UnloadRelease&) = delete;
    UnloadRelease& operator=(const UnloadRelease&) = delete;
    ~UnloadRelease() { TimingAnalysis::shutdown(); }
} unloadRelease;

} // namespace

void TimingAnalysis::create()
{
    std::lock_guard<Mutex> guard(lock_);
    createLocked();
}

void TimingAnalysis::createLocked()
{
    if (switchOf(state_.load(std::memory_order_relaxed)) != absent)
        return;
    startClock();
    const std::uint64_t generation = lastGeneration_ + 1;
    // The calling thread's part, emptied, with the root open on its path;
    // the first part of the new registry.
    ThreadTimers& part = joinLocked();
    moveToEnd(part);
    part.clear();
    part.generation = 0;
    part.openRoot(rootName, clockTicks());
    part.generation = generation;
    lastGeneration_ = generation;
    const bool enabled = std::getenv(enablingVariable) != nullptr;
    state_.store(generation << 2 | (enabled ? on : off), std::memory_order_release);
}

void TimingAnalysis::release() noexcept
{
    TimingAnalysis& registry = registryHolder.registry;
    std::lock_guard<Mutex> guard(registry.lock_);
    registry.releaseLocked();
}

void TimingAnalysis::releaseLocked() noexcept
{
    if (switchOf(state_.load(std::memory_order_relaxed)) == absent)
        return;
    state_.store(absent, std::memory_order_release);
    // Parts of ended threads have no owner left to clear them; the calling
    // thread clears its own at once. Other threads' parts may be in use
    // right now: their owners clear them at their next start or stop.
    for (ThreadTimers* part = firstPart_; part != nullptr;) {
        ThreadTimers* next = part->next;
        if (part->ended) {
            unlink(part);
            delete part;
        }
        part = next;
    }
    if (ThreadTimers* mine = platform::threadTimers()) {
        mine->clear();
        mine->generation = 0;
    }
}

void TimingAnalysis::shutdown() noexcept
{
    TimingAnalysis& registry = registryHolder.registry;
    std::lock_guard<Mutex> guard(registry.lock_);
    platform::stopThreadEndCalls();
    registry.state_.store(absent, std::memory_order_release);
    while (ThreadTimers* part = registry.firstPart_) {
        registry.unlink(part);
        delete part;
    }
}

void threadEnded(ThreadTimers* part) noexcept
{
    TimingAnalysis& registry = registryHolder.registry;
    std::lock_guard<Mutex> guard(registry.lock_);
    const std::uint64_t state = registry.state_.load(std::memory_order_relaxed);
    // Timers of the current registry stay in the tree, the running ones
    // running; everything else of the thread goes now.
    if (TimingAnalysis::switchOf(state) != TimingAnalysis::absent &&
        part->generation == TimingAnalysis::generationOf(state) && part->tree.size() != 0) {
        part->ended = true;
        part->endThread();
        return;
    }
    registry.unlink(part);
    delete part;
}

ThreadTimers& TimingAnalysis::joinLocked()
{
    ThreadTimers* part = platform::threadTimers();
    if (part == nullptr) {
        auto fresh = std::make_unique<ThreadTimers>();
        platform::setThreadTimers(fresh.get());
        part = fresh.release();
        append(part);
    }
    const std::uint64_t generation = generationOf(state_.load(std::memory_order_relaxed));
    if (part->generation != generation) {
        // The list keeps the current registry's parts in the order their
        // threads joined it, which breaks ties of start readings.
        moveToEnd(*part);
        part->clear();
        part->generation = generation;
    }
    return *part;
}

void TimingAnalysis::append(ThreadTimers* part) noexcept
{
    part->previous = lastPart_;
    (lastPart_ != nullptr ? lastPart_->next : firstPart_) = part;
    lastPart_ = part;
}

void TimingAnalysis::moveToEnd(ThreadTimers& part) noexcept
{
    unlink(&part);
    append(&part);
}

void TimingAnalysis::unlink(ThreadTimers* part) noexcept
{
    (part->previous != nullptr ? part->previous->next : firstPart_) = part->next;
    (part->next != nullptr ? part->next->previous : lastPart_) = part->previous;
    part->previous = part->next = nullptr;
}

void TimingAnalysis::switchTiming(bool switchOn)
{
    std::lock_guard<Mutex> guard(lock_);
    createLocked();
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    state_.store((state & ~std::uint64_t{3}) | (switchOn ? on : off), std::memory_order_release);
}

void TimingAnalysis::openTimer(const char* name, std::uint64_t state)
{
    // The clock is read first, so that the bookkeeping below overlaps with
    // the reading instead of holding it up.
    const Ticks now = clockTicks();
    ThreadTimers* part = platform::threadTimers();
    if (part == nullptr || part->generation != generationOf(state)) [[unlikely]]
        return startTimerSlowly(name);
    part->open(name, now);
}

void TimingAnalysis::closeTimer(const char* name, std::uint64_t state)
{
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    // The clock is read first, so that the check stays out of the timer's
    // own time; a refused stop changes nothing all the same.
    const Ticks now = clockTicks();
    ThreadTimers* part = platform::threadTimers();
    if (part == nullptr || part->generation != generationOf(state)) [[unlikely]]
        return stopTimerSlowly(name);
    part->close(name, now);
}

ThreadTimers* TimingAnalysis::partForTiming(const char* name)
{
    std::lock_guard<Mutex> guard(lock_);
    createLocked();
    if (switchOf(state_.load(std::memory_order_relaxed)) != on)
        return nullptr;
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    return &joinLocked();
}

void TimingAnalysis::startTimerSlowly(const char* name)
{
    if (ThreadTimers* part = partForTiming(name))
        part->open(name, clockTicks());
}

void TimingAnalysis::stopTimerSlowly(const char* name)
{
    if (ThreadTimers* part = partForTiming(name))
        part->close(name, clockTicks());
}

const char* TimingAnalysis::innermostName() const noexcept
{
    const std::uint64_t state = state_.load(std::memory_order_acquire);
    const ThreadTimers* part = platform::threadTimers();
    // A part left from an earlier registry is cleared only at its thread's
    // next start or stop: nothing of it is open any more.
    if (switchOf(state) != on || part == nullptr || part->generation != generationOf(state))
        return nullptr;
    return part->innermostName();
}

double TimingAnalysis::elapsedSeconds(const char* name)
{
    if (!enabled())
        return 0.0;
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    std::lock_guard<Mutex> guard(lock_);
    // The first in pre-order: within a part, the one its index holds. Most
    // names are timed by one thread; when several have one, the root comes
    // first, then the one whose top-level timer was started first (ties:
    // the thread that joined the registry first).
    std::size_t parts = 0;
    Ticks ticks = 0;
    forEachCurrentPart([&](const ThreadTimers& part) {
        std::lock_guard<const TimerTree> partGuard(part.tree);
        const TimerTree::Index found = part.tree.findByName(name);
        if (found != TimerTree::none && parts++ == 0)
            ticks = part.tree.node(found).elapsedTicks();
    });
    if (parts > 1) {
        const ThreadTimers* best = nullptr;
        bool root = false;
        Ticks bestStart = 0;
        forEachCurrentPart([&](const ThreadTimers& part) {
            std::lock_guard<const TimerTree> partGuard(part.tree);
            const TimerTree::Index found = part.tree.findByName(name);
            if (root || found == TimerTree::none)
                return;
            const Timer& top = part.tree.node(part.tree.topOf(found));
            if (best == nullptr || top.depth == 0 || top.startTicks < bestStart) {
                best = &part;
                root = top.depth == 0;
                bestStart = top.startTicks;
            }
        });
        std::lock_guard<const TimerTree> bestGuard(best->tree);
        ticks = best->tree.node(best->tree.findByName(name)).elapsedTicks();
    }
    // A running or unknown timer needs no conversion.
    return ticks == 0 ? 0.0 : tickSeconds(currentTickScale().nanoseconds(ticks));
}

void TimingAnalysis::writeReport(const ReportRequest& request)
{
    if (!enabled())
        return;
    std::lock_guard<Mutex> guard(lock_);
    useCurrentTree([&](TimerWalk& walk) {
        // Everything the report needs is allocated before the file is opened.
        ReportWriter writer(walk);
        const std::string timeText = currentTimeText();
        const TickScale scale = currentTickScale();
        if (platform::ReportFile file; file.open(request.fileName.c_str())) {
            writer.write(file, request.title, timeText, walk, scale);
            file.close(); // cuts back a report that did not go out whole
        }
    });
    if (request.clearAfterReport)
        releaseLocked();
}

void TimingAnalysis::writeSummary(const ReportRequest&) {}

void TimingAnalysis::aggregateTiming(bool) {}

} // namespace kel
