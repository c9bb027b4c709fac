#include "TimingAnalysis.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Fork.h"
#include "Platform/ProcessId.h"
#include "Platform/ReportFile.h"
#include "Report/CalendarTime.h"
#include "Report/ElapsedTimeReport.h"
#include "Report/ReportAtExit.h"
#include "Report/ReportRequest.h"
#include "Report/TimingSummary.h"
#include "Report/TraceReport.h"
#include "Tree/ContextCards.h"
#include "Tree/TimerWalk.h"

namespace kel {

constinit RegistryHolder registryHolder;

namespace {

// The library's life in the process, from its load to its unloading
// (dlclose, FreeLibrary, or the process's end): the library's one static
// object with work to do at its start or its end, so that the order of both
// is written here, whatever the order of the files in the library. At the
// load the report at exit reads its variables and forks are handled from
// then on, before any registry exists. At the end the reports at exit go
// first, while the registry is whole; then what the registry holds is freed.
// A static destructor rather than an atexit handler: sanitizer runtimes that
// take over atexit run its handlers after every static destructor.
class ProcessTiming {
public:
    ProcessTiming() noexcept { TimingAnalysis::handleForks(); }
    ProcessTiming(const ProcessTiming&) = delete;
    ProcessTiming& operator=(const ProcessTiming&) = delete;

    ~ProcessTiming()
    {
        reportAtExit_.write();
        TimingAnalysis::shutdown();
    }

private:
    ReportAtExit reportAtExit_;
} processTiming;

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
    clock_.start();
    const std::uint64_t generation = lastGeneration_ + 1;
    // The calling thread's part, emptied, with the root open on its path;
    // the first part of the new registry.
    ThreadTimers& part = joinLocked();
    moveToEnd(part);
    part.clear();
    part.setGeneration(0);
    part.openRoot(rootName, clock_);
    part.setGeneration(generation);
    part.joinRank = ++lastJoinRank_;
    lastGeneration_ = generation;
    const bool enabled = std::getenv(enablingVariable) != nullptr;
    const bool aggregate = aggregationRequested(std::getenv(aggregatingVariable));
    state_.store(generation << generationShift | (aggregate ? aggregating : 0) | (enabled ? on : off),
                 std::memory_order_release);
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
            destroy(part);
        }
        part = next;
    }
    ended_.forget();
    if (ThreadTimers* mine = platform::threadTimers()) {
        mine->clear();
        mine->setGeneration(0);
    }
}

void TimingAnalysis::shutdown() noexcept
{
    TimingAnalysis& registry = registryHolder.registry;
    std::lock_guard<Mutex> guard(registry.lock_);
    // Reports formatted under the lock may still be on their way to their
    // files, on other threads, which the process's end would cut off.
    platform::ReportFile::endReportsInFlight();
    ThreadTimers* mine = platform::threadTimers();
    platform::stopThreadEndCalls();
    registry.state_.store(absent, std::memory_order_release);
    // Other threads may still be running, and inside a start or a stop of
    // their own parts without the lock: at the process's end (a return from
    // main, exit from any thread) they are. Their parts stay, and go with
    // the process; the parts of no running thread are freed.
    for (ThreadTimers* part = registry.firstPart_; part != nullptr;) {
        ThreadTimers* next = part->next;
        if (part->ended || part == mine) {
            registry.unlink(part);
            destroy(part);
        }
        part = next;
    }
    registry.ended_.release();
}

void TimingAnalysis::handleForks() noexcept
{
    platform::callAroundFork(&beforeFork, &afterForkInParent, &afterForkInChild);
}

void TimingAnalysis::beforeFork() noexcept
{
    TimingAnalysis& registry = registryHolder.registry;
    // In the order of reports: the registry's lock first. Owners take only
    // their own tree's lock, and never while waiting for another.
    registry.lock_.lock();
    for (ThreadTimers* part = registry.firstPart_; part != nullptr; part = part->next)
        part->timers.lock();
    platform::ReportFile::beforeFork();
}

void TimingAnalysis::afterForkInParent() noexcept
{
    TimingAnalysis& registry = registryHolder.registry;
    platform::ReportFile::afterForkInParent();
    for (ThreadTimers* part = registry.firstPart_; part != nullptr; part = part->next)
        part->timers.unlock();
    registry.lock_.unlock();
}

void TimingAnalysis::afterForkInChild() noexcept
{
    TimingAnalysis& registry = registryHolder.registry;
    // The child's tree holds every thread's timers as they were; those of
    // the threads it has not got stay as their threads left them, open
    // ones running, like the timers of a thread that has ended.
    ThreadTimers* mine = platform::threadTimers();
    // Nor has it their reports, whose files it must not hold locked.
    platform::ReportFile::afterForkInChild();
    for (ThreadTimers* part = registry.firstPart_; part != nullptr; part = part->next) {
        part->timers.unlock();
        if (part != mine && !part->ended) {
            part->ended = true;
            part->endThread();
        }
    }
    registry.lock_.unlock();
}

void threadEnded(ThreadTimers* part) noexcept
{
    TimingAnalysis& registry = registryHolder.registry;
    std::lock_guard<Mutex> guard(registry.lock_);
    const std::uint64_t state = registry.state_.load(std::memory_order_relaxed);
    // Timers of the current registry stay in the tree, the running ones
    // running; everything else of the thread goes now.
    if (TimingAnalysis::switchOf(state) != TimingAnalysis::absent &&
        part->generation == TimingAnalysis::generationOf(state) && part->timers.size() != 0 &&
        !registry.retainLocked(*part)) {
        part->ended = true;
        part->endThread();
        return;
    }
    registry.unlink(part);
    TimingAnalysis::destroy(part);
}

bool TimingAnalysis::retainLocked(const ThreadTimers& part) noexcept
{
    return ended_.retain(part, [&]() -> ThreadTimers& {
        auto fresh = std::make_unique<ThreadTimers>();
        fresh->ended = true;
        fresh->generation = generationOf(state_.load(std::memory_order_relaxed));
        append(fresh.get());
        return *fresh.release();
    });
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
        // threads joined it, and so do their ranks, which break ties of
        // start readings.
        moveToEnd(*part);
        part->clear();
        part->setGeneration(generation);
        part->joinRank = ++lastJoinRank_;
    }
    return *part;
}

void TimingAnalysis::destroy(ThreadTimers* part) noexcept
{
    if (ContextCard* card = part->card())
        ContextCards::giveBack(card);
    delete part;
}

std::uint64_t TimingAnalysis::timingContext() noexcept
{
    const std::uint64_t state = state_.load(std::memory_order_acquire);
    ThreadTimers* part = platform::threadTimers();
    if (switchOf(state) != on || part == nullptr || part->generation != generationOf(state))
        return 0;
    if (part->card() == nullptr) [[unlikely]] {
        // Once per thread: the card outlives the part, and is taken under
        // the lock that guards the list of parts.
        std::lock_guard<Mutex> guard(lock_);
        if (part->generation != generationOf(state_.load(std::memory_order_relaxed)))
            return 0;
        try {
            ContextCard* card = ContextCards::take();
            if (card == nullptr)
                return 0;
            part->setCard(card);
            card->setGeneration(part->generation);
        } catch (...) {
            return 0;
        }
    }
    return part->context(*part->card());
}

int TimingAnalysis::adoptTimingContext(std::uint64_t context) noexcept
{
    try {
        const std::uint64_t state = state_.load(std::memory_order_acquire);
        if (switchOf(state) == absent)
            return context == 0 ? 0 : 1;
        ThreadTimers* part = platform::threadTimers();
        if (part == nullptr || part->generation != generationOf(state)) {
            // Nothing of an earlier registry is open or adopted any more.
            if (context == 0)
                return 0;
            const ContextCard* card = ContextCards::at(ContextCard::indexOf(context));
            if (card == nullptr || !card->holds(context, generationOf(state)))
                return 1;
            std::lock_guard<Mutex> guard(lock_);
            if (switchOf(state_.load(std::memory_order_relaxed)) == absent)
                return 1;
            part = &joinLocked();
        }
        return part->adopt(context, part->generation);
    } catch (...) {
        return 3; // std::bad_alloc: the thread's part could not be made
    }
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

void TimingAnalysis::aggregateTiming(bool aggregate)
{
    std::lock_guard<Mutex> guard(lock_);
    createLocked();
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    state_.store((state & ~aggregating) | (aggregate ? aggregating : 0), std::memory_order_release);
}

bool TimingAnalysis::aggregationRequested(const char* value) noexcept
{
    if (value == nullptr)
        return false;
    std::string_view text(value);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    for (const std::string_view yes : {"1", "on", "yes", "true"}) {
        if (text.size() == yes.size() &&
            std::equal(text.begin(), text.end(), yes.begin(),
                       [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; }))
            return true;
    }
    return false;
}

inline void TimingAnalysis::openOn(ThreadTimers& part, const char* name, std::uint64_t state)
{
    if ((state & aggregating) != 0)
        return part.openAggregated(name, clock_);
    part.open(name, clock_);
}

void TimingAnalysis::openTimer(const char* name, std::uint64_t state)
{
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    ThreadTimers* part = platform::threadTimers();
    if (part == nullptr || part->generation != generationOf(state)) [[unlikely]]
        return joinAndOpen(name);
    openOn(*part, name, state);
}

void TimingAnalysis::joinAndOpen(const char* name)
{
    if (ThreadTimers* part = joinForTiming())
        openOn(*part, name, state_.load(std::memory_order_acquire));
}

StopStatus TimingAnalysis::closeTimer(const char* name, std::uint64_t state)
{
    if (name == nullptr)
        return StopStatus::nullName;
    // The clock is read first, so that the check stays out of the timer's
    // own time; a refused stop changes nothing all the same.
    const Ticks now = clock_.read();
    ThreadTimers* part = platform::threadTimers();
    if (part == nullptr || part->generation != generationOf(state)) [[unlikely]]
        return joinAndClose(name);
    return part->close(name, now);
}

StopStatus TimingAnalysis::joinAndClose(const char* name)
{
    // Read again: the registry joined may be a new one.
    if (ThreadTimers* part = joinForTiming())
        return part->close(name, clock_.read());
    return StopStatus::stopped;
}

StopStatus TimingAnalysis::stopTimerAt(const char* name, Ticks now)
{
    const std::uint64_t state = state_.load(std::memory_order_acquire);
    ThreadTimers* part = platform::threadTimers();
    if (switchOf(state) == on && part != nullptr && part->generation == generationOf(state)) [[likely]]
        return part->close(name, now);
    // Anything else goes the usual way, which takes its own reading and may
    // clear the part that holds `name`: with a copy of it.
    const std::string copy(name);
    return stopTimer(copy.c_str());
}

const char* TimingAnalysis::newestName() const noexcept
{
    const std::uint64_t state = state_.load(std::memory_order_acquire);
    const ThreadTimers* part = platform::threadTimers();
    if (switchOf(state) != on || part == nullptr || part->generation != generationOf(state))
        return nullptr;
    return part->timers.newestName();
}

void TimingAnalysis::startTimerByStoredName(const char* name)
{
    const std::uint64_t state = state_.load(std::memory_order_acquire);
    const ThreadTimers* part = platform::threadTimers();
    if (switchOf(state) == on && part != nullptr && part->generation == generationOf(state)) [[likely]]
        return openTimer(name, state);
    const std::string copy(name);
    startTimer(copy.c_str());
}

ThreadTimers* TimingAnalysis::joinForTiming()
{
    std::lock_guard<Mutex> guard(lock_);
    createLocked();
    if (switchOf(state_.load(std::memory_order_relaxed)) != on)
        return nullptr;
    return &joinLocked();
}

std::uint64_t TimingAnalysis::createdState()
{
    std::lock_guard<Mutex> guard(lock_);
    createLocked();
    return state_.load(std::memory_order_relaxed);
}

void TimingAnalysis::startTimerSlowly(const char* name)
{
    if (const std::uint64_t state = createdState(); switchOf(state) == on)
        openTimer(name, state);
}

StopStatus TimingAnalysis::stopTimerSlowly(const char* name)
{
    if (const std::uint64_t state = createdState(); switchOf(state) == on)
        return closeTimer(name, state);
    return StopStatus::stopped;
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
        std::lock_guard<const TimerStore> partGuard(part.timers);
        const TimerStore::Index found = part.timers.findByName(name);
        if (found != TimerStore::none && parts++ == 0)
            ticks = part.timers.node(found).elapsedTicks();
    });
    if (parts > 1) {
        const ThreadTimers* best = nullptr;
        bool root = false;
        Ticks bestStart = 0;
        std::uint64_t bestRank = 0;
        forEachCurrentPart([&](const ThreadTimers& part) {
            std::lock_guard<const TimerStore> partGuard(part.timers);
            const TimerStore::Index found = part.timers.findByName(name);
            if (root || found == TimerStore::none)
                return;
            const TimerStore::Index topIndex = part.timers.topOf(found);
            const Timer& top = part.timers.node(topIndex);
            // The part of ended threads ranks each copy by its thread.
            const std::uint64_t rank = ended_.holds(part) ? ended_.rankOf(topIndex) : part.joinRank;
            if (best == nullptr || top.depth == 0 || top.startTicks < bestStart ||
                (top.startTicks == bestStart && rank < bestRank)) {
                best = &part;
                root = top.depth == 0;
                bestStart = top.startTicks;
                bestRank = rank;
            }
        });
        std::lock_guard<const TimerStore> bestGuard(best->timers);
        ticks = best->timers.node(best->timers.findByName(name)).elapsedTicks();
    }
    // A running or unknown timer needs no conversion.
    return ticks == 0 ? 0.0 : tickSeconds(clock_.scale().nanoseconds(ticks));
}

template <class Output, class Format>
void TimingAnalysis::writeInPieces(const ReportRequest& request, Format&& format)
{
    if (!enabled())
        return;
    // Declared before the locks are taken, so that it waits for the file
    // (here, or when an exception leaves) only once they are let go.
    std::optional<Output> output;
    LastPiece last{nullptr, 0};
    {
        std::lock_guard<Mutex> guard(lock_);
        useCurrentTree([&](TimerWalk& walk) {
            const auto make = [&](std::size_t pieceSize) -> Output& {
                return output.emplace(request.fileName.c_str(), pieceSize);
            };
            try {
                last = format(walk, make);
            } catch (...) {
                if (output)
                    output->abandon();
                throw;
            }
        });
        if (request.clearAfterReport)
            releaseLocked();
    }
    output->finish(last.data, last.size);
}

void TimingAnalysis::writeReport(const ReportRequest& request)
{
    writeInPieces<ReportOutput>(request, [&](TimerWalk& walk, const auto& make) {
        ReportWriter writer(walk);
        const std::string timeText = currentTimeText();
        return writer.write(make(ReportWriter::pieceSize(walk)), request.title, timeText, walk, clock_.scale());
    });
}

void TimingAnalysis::writeSummary(const ReportRequest& request)
{
    if (!enabled())
        return;
    // Measured before the tree is locked, on a tree of its own.
    const double pairNanoseconds = measurePairNanoseconds(clock_);
    std::string text;
    std::optional<platform::ReportFile> file;
    {
        std::lock_guard<Mutex> guard(lock_);
        useCurrentTree([&](TimerWalk& walk) {
            const PathStatistics statistics(walk);
            const TickScale scale = clock_.scale();
            text = summaryText(statistics, request.title, currentTimeText(), scale,
                               clock_.read() - statistics.rootStart(), pairNanoseconds);
        });
        // In flight from here, under the lock that the library's unloading
        // takes before it waits for the reports in flight.
        file.emplace();
        if (request.clearAfterReport)
            releaseLocked();
    }
    // The whole text is ready: no thread waits for the file.
    if (file->open(request.fileName.c_str())) {
        file->write(text.data(), text.size());
        file->close(); // cuts back a report that did not go out whole
    }
}

void TimingAnalysis::writeTrace(const ReportRequest& request)
{
    writeInPieces<TraceOutput>(request, [&](TimerWalk& walk, const auto& make) {
        std::vector<TraceSource> sources;
        Ticks origin = 0;
        forEachCurrentPart([&](const ThreadTimers& part) {
            const TimerStore& tree = part.timers;
            const TimerStore::Index size = tree.size();
            if (size == 0)
                return;
            if (tree.node(0).depth == 0)
                origin = tree.node(0).startTicks;
            sources.push_back({&tree, size, tree.adoptions(), part.joinRank, ended_.holds(part), part.ended});
        });
        // After the sizes: every timer in the trace started before this
        // reading, up to which the running ones last.
        const Ticks now = clock_.read();
        return kel::writeTrace(make(TraceOutput::pieceSizeFor(walk.nodes())), sources, origin, now, clock_.scale(),
                               platform::processId());
    });
}

std::string TimingAnalysis::summaryData()
{
    if (!enabled())
        return {};
    std::string data;
    std::lock_guard<Mutex> guard(lock_);
    useCurrentTree([&](TimerWalk& walk) { data = kel::summaryData(PathStatistics(walk), clock_.scale()); });
    return data;
}

} // namespace kel
