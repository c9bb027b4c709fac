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

// Holds the locks of several trees, and lets them go however it is left.
class TreeLocks {
public:
    explicit TreeLocks(std::size_t count) { trees_.reserve(count); }
    TreeLocks(const TreeLocks&) = delete;
    TreeLocks& operator=(const TreeLocks&) = delete;
    ~TreeLocks() { unlock(); }

    void lock(const TimerTree& tree)
    {
        tree.lock();
        trees_.push_back(&tree); // within the reserved room: cannot fail
    }

    void unlock() noexcept
    {
        for (const TimerTree* tree : trees_)
            tree->unlock();
        trees_.clear();
    }

private:
    std::vector<const TimerTree*> trees_;
};

} // namespace

void TimingAnalysis::create()
{
    std::lock_guard<Mutex> guard(lock_);
    if (switchOf(state_.load(std::memory_order_relaxed)) == absent)
        createLocked();
}

void TimingAnalysis::createLocked()
{
    startClock();
    const std::uint64_t generation = lastGeneration_ + 1;
    // The calling thread's part, emptied, with the root open on its path.
    ThreadTimers& part = joinLocked();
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
        auto fresh = std::make_unique<ThreadTimers>(++lastSerial_);
        platform::setThreadTimers(fresh.get());
        part = fresh.release();
        part->previous = lastPart_;
        (lastPart_ != nullptr ? lastPart_->next : firstPart_) = part;
        lastPart_ = part;
    }
    const std::uint64_t generation = generationOf(state_.load(std::memory_order_relaxed));
    if (part->generation != generation) {
        part->clear();
        part->generation = generation;
    }
    return *part;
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
    if (switchOf(state_.load(std::memory_order_relaxed)) == absent)
        createLocked();
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    state_.store((state & ~std::uint64_t{3}) | (switchOn ? on : off), std::memory_order_release);
}

void TimingAnalysis::startTimerSlowly(const char* name)
{
    std::lock_guard<Mutex> guard(lock_);
    if (switchOf(state_.load(std::memory_order_relaxed)) == absent)
        createLocked();
    if (switchOf(state_.load(std::memory_order_relaxed)) != on)
        return;
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    ThreadTimers& part = joinLocked();
    part.open(name, clockTicks());
}

void TimingAnalysis::stopTimerSlowly(const char* name)
{
    std::lock_guard<Mutex> guard(lock_);
    if (switchOf(state_.load(std::memory_order_relaxed)) == absent)
        createLocked();
    if (switchOf(state_.load(std::memory_order_relaxed)) != on)
        return;
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    ThreadTimers& part = joinLocked();
    part.close(name, clockTicks());
}

double TimingAnalysis::elapsedSeconds(const char* name)
{
    if (!enabled())
        return 0.0;
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    std::lock_guard<Mutex> guard(lock_);
    // The first in pre-order: the root, or else the one whose top-level
    // timer was started first (ties: the part that came first).
    bool found = false;
    bool root = false;
    Ticks topStart = 0;
    Ticks ticks = 0;
    forEachCurrentPart([&](const ThreadTimers& part) {
        if (root)
            return;
        std::lock_guard<const TimerTree> partGuard(part.tree);
        const TimerTree::Found hit = part.tree.findByName(name);
        if (hit.node == TimerTree::none)
            return;
        const Timer& top = part.tree.node(hit.top);
        if (found && top.depth != 0 && top.startTicks >= topStart)
            return;
        found = true;
        root = top.depth == 0 && hit.node == hit.top;
        topStart = top.startTicks;
        ticks = part.tree.node(hit.node).elapsedTicks();
    });
    // A running or unknown timer needs no conversion.
    return ticks == 0 ? 0.0 : tickSeconds(currentTickScale().nanoseconds(ticks));
}

void TimingAnalysis::writeReport(const ReportRequest& request)
{
    if (!enabled())
        return;
    std::lock_guard<Mutex> guard(lock_);
    std::size_t parts = 0;
    forEachCurrentPart([&](const ThreadTimers&) { ++parts; });
    // Everything the report needs is allocated before the file is opened.
    TreeLocks locks(parts);
    TimerWalk walk(parts);
    forEachCurrentPart([&](const ThreadTimers& part) {
        locks.lock(part.tree);
        walk.add(part.tree);
    });
    ReportWriter writer(walk);
    const std::string timeText = currentTimeText();
    const TickScale scale = currentTickScale();
    if (std::FILE* file = platform::openForAppend(request.fileName.c_str())) {
        writer.write(file, request.title, timeText, walk, scale);
        std::fclose(file);
    }
    locks.unlock();
    if (request.clearAfterReport)
        releaseLocked();
}

} // namespace kel
