#include "Tree/EndedThreads.h"

#include <mutex>

namespace kel {

namespace {

using Index = TimerStore::Index;

// Whether top-level timer `a` of the part of ended threads comes before
// top-level timer `b`: by start reading, then by the join rank of its
// thread, as in the walk.
bool before(const TimerStore& copies, Index a, Index b) noexcept
{
    const Ticks sa = copies.node(a).startTicks;
    const Ticks sb = copies.node(b).startTicks;
    return sa != sb ? sa < sb : copies.rankOf(a) < copies.rankOf(b);
}

} // namespace

bool EndedThreads::movable(const ThreadTimers& part) noexcept
{
    // Copying a large part would hold the registry's lock for long, and
    // what it holds beyond its nodes is small beside them.
    constexpr Index largestMoved = Index{1} << 16;
    const TimerStore& tree = part.timers;
    return tree.node(0).depth != 0 && tree.size() <= largestMoved && part.card() == nullptr &&
           tree.adoptions() == 0;
}

void EndedThreads::moveIn(const ThreadTimers& part)
{
    // Room for the order first: copying the timers must be the last step
    // that can fail.
    const TimerStore& tree = part.timers;
    std::size_t tops = 0;
    for (Index i = 0; i < tree.size(); ++i)
        tops += tree.node(i).depth == 1 ? 1 : 0;
    order_.reserve(order_.size() + 2 * tops);
    lasts_.reserve(order_.size() + 2 * tops);
    const TimerStore& copies = part_->timers;
    const Index from = copies.size();
    copyIn(tree, part.joinRank);
    for (Index top = from; top < copies.size();) {
        Index end = top + 1;
        while (end < copies.size() && copies.node(end).depth > 1)
            ++end;
        order({top, end});
        top = end;
    }
}

void EndedThreads::copyIn(const TimerStore& from, std::uint64_t rank)
{
    TimerStore& copies = part_->timers;
    // Of two nodes of one name, the first is the one whose top-level timer
    // comes first.
    const auto earlier = [&](Index a, Index b) { return before(copies, copies.topOf(a), copies.topOf(b)); };
    const Index first = copies.nodes_.next();
    const std::size_t aggregatedBefore = copies.statistics_.size();
    copies.threads_.reserve();
    try {
        std::size_t k = 0;
        for (Index i = 0; i < from.size(); ++i) {
            const Timer& source = from.node(i);
            Timer& copy =
                copies.placeSlowly(source.depth, from.name(source), source.name & Timer::aggregated, false);
            copy.startTicks = source.startTicks;
            copy.stopTicks = source.stopReading();
            if (source.isAggregated()) {
                CallStatistics& statistics = copies.statistics_.at(copies.statistics_.size() - 1);
                statistics = from.statistics(k++);
                statistics.lastChild = nullptr; // no owner starts here
                statistics.lastChildStatistics = nullptr;
            }
            copies.nodes_.publish(source.depth);
        }
        std::lock_guard<std::mutex> guard(copies.lock_);
        copies.names_.indexNames();
    } catch (...) {
        // The copies placed so far go, and the names of the rest are indexed
        // again; nothing of this allocates.
        {
            std::lock_guard<std::mutex> guard(copies.lock_);
            copies.nodes_.truncate(first);
            copies.names_.reindex(first, earlier);
        }
        copies.statistics_.truncate(aggregatedBefore);
        throw;
    }
    copies.threads_.add(first, rank);
    // Names met before keep their first node unless a copy's top-level
    // timer started earlier.
    copies.names_.preferEarlier(first, copies.nodes_.next(), earlier);
}

void EndedThreads::order(TimerWalk::Subtree subtree) noexcept
{
    const TimerStore& copies = part_->timers;
    // Runs that come later go after it. Threads mostly end in the order
    // they started, so the search is short.
    std::size_t at = order_.size();
    while (at != 0 && before(copies, subtree.from, order_[at - 1].from))
        --at;
    const auto insert = [&](std::size_t where, TimerWalk::Subtree run, Index last) {
        // Within the room reserved.
        order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(where), run);
        lasts_.insert(lasts_.begin() + static_cast<std::ptrdiff_t>(where), last);
    };
    if (at != 0 && before(copies, subtree.from, lasts_[at - 1])) {
        // It comes within the run before: the run's later subtrees go after
        // it.
        TimerWalk::Subtree& run = order_[at - 1];
        Index split = run.to;
        Index lastBefore = run.from;
        for (Index i = run.from; i < run.to; ++i) {
            if (copies.node(i).depth != 1)
                continue;
            if (before(copies, subtree.from, i)) {
                split = i;
                break;
            }
            lastBefore = i;
        }
        insert(at, {split, run.to}, lasts_[at - 1]);
        order_[at - 1].to = split;
        lasts_[at - 1] = lastBefore;
    } else if (at != 0 && order_[at - 1].to == subtree.from) {
        order_[at - 1].to = subtree.to; // the run before goes on
        lasts_[at - 1] = subtree.from;
        return;
    }
    insert(at, subtree, subtree.from);
}

} // namespace kel
