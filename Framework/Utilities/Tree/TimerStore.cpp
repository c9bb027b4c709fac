#include "Tree/TimerStore.h"

#include <algorithm>

#include "Tree/ChangeLock.h"

namespace kel {

Timer& TimerStore::placeSlowly(std::uint32_t depth, const char* name, std::uint32_t kind, bool notNewest)
{
    // Readers hold the lock; only what they look at changes under it: the
    // list of blocks, the index's slots but a new name's, the name store's
    // blocks, the statistics. A start of a name the tree holds, in a block
    // it has, takes none, nor does a new name with room for it.
    ChangeLock lock(lock_);
    // Everything that can fail comes before the first change, so a failed
    // start leaves no trace.
    const NodeBlocks::Room room = nodes_.room(lock);
    NameTable::Choice choice = names_.choose(name, kind == 0, notNewest, lock);
    if (kind != 0) {
        lock.changing();
        statistics_.reserve(); // before the name, which cannot be taken back
    }
    names_.store(choice, lock);

    Timer& timer = *room.node;
    timer.name = choice.handle() | kind;
    timer.depth = depth;
    const Index index = nodes_.next();
    names_.note(choice, index);
    if (kind != 0)
        statistics_.add(index);
    // The next start of a waiting name indexes it first: it takes the slow
    // way.
    nodes_.take(room, !choice.waits());
    return timer;
}

void TimerStore::clear() noexcept
{
    std::lock_guard<std::mutex> guard(lock_);
    nodes_.clear();
    names_.clear();
    statistics_.clear();
    threads_.clear();
    adoptionCount_.store(0, std::memory_order_relaxed);
    std::vector<std::unique_ptr<Adoption[]>>().swap(adoptions_);
}

void TimerStore::noteAdoption(ContextPlace anchor)
{
    const std::size_t k = adoptionCount_.load(std::memory_order_relaxed);
    if (k == adoptions_.size() * adoptionsPerBlock) {
        std::lock_guard<std::mutex> guard(lock_);
        if (adoptions_.size() == adoptions_.capacity())
            adoptions_.reserve(std::max<std::size_t>(4, 2 * adoptions_.capacity()));
        adoptions_.push_back(std::make_unique<Adoption[]>(adoptionsPerBlock));
    }
    adoptions_[k / adoptionsPerBlock][k % adoptionsPerBlock] = {nodes_.next(), anchor};
    adoptionCount_.store(k + 1, std::memory_order_release);
}

void TimerStore::appendCopies(const TimerStore& from, std::uint64_t rank)
{
    const Index before = nodes_.next();
    const std::size_t aggregatedBefore = statistics_.size();
    threads_.reserve();
    try {
        std::size_t k = 0;
        for (Index i = 0; i < from.size(); ++i) {
            const Timer& source = from.node(i);
            Timer& copy = placeSlowly(source.depth, from.name(source), source.name & Timer::aggregated, false);
            copy.startTicks = source.startTicks;
            copy.stopTicks = source.stopReading();
            if (source.isAggregated()) {
                CallStatistics& statistics = statistics_.at(statistics_.size() - 1);
                statistics = from.statistics(k++);
                statistics.lastChild = nullptr; // no owner starts here
                statistics.lastChildStatistics = nullptr;
            }
            nodes_.publish(source.depth);
        }
        std::lock_guard<std::mutex> guard(lock_);
        names_.indexNames();
    } catch (...) {
        truncate(before);
        statistics_.truncate(aggregatedBefore);
        throw;
    }
    threads_.add(before, rank);
    // Names met before keep their first node unless a copy's top-level
    // timer started earlier.
    names_.preferEarlier(before, nodes_.next(), [&](Index a, Index b) { return startsEarlier(a, b); });
}

void TimerStore::truncate(Index size) noexcept
{
    std::lock_guard<std::mutex> guard(lock_);
    nodes_.truncate(size);
    names_.reindex(size, [&](Index a, Index b) { return startsEarlier(a, b); });
}

} // namespace kel
