// One thread's timers: their nodes, their names, the statistics of the
// aggregated ones, and where the thread's outermost timers changed parent.
#ifndef KELTIMING_TREE_TIMERSTORE_H
#define KELTIMING_TREE_TIMERSTORE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Tree/AggregatedStatistics.h"
#include "Tree/ContextCards.h"
#include "Tree/NameTable.h"
#include "Tree/NodeBlocks.h"
#include "Tree/ThreadRuns.h"
#include "Tree/Timer.h"

namespace kel {

// The timers one thread started, in the order it started them. A thread only
// ever appends under its innermost open timer, and every open timer is the
// last child of its parent, so each new node comes last in the pre-order of
// the thread's subtrees: stored in start order they are stored in pre-order,
// a node's children and their subtrees being the run of deeper nodes that
// follows it. Walks over them need no recursion, and the first node of a name
// is the one a pre-order search finds.
//
// The parts, each in a file of its own: the nodes (NodeBlocks), their names
// (NameTable), the statistics of aggregated timers (AggregatedStatistics)
// and, in the part of ended threads, which thread each node came from
// (ThreadRuns, which EndedThreads fills). This class places a start's node
// with its name and statistics, and answers readers.
//
// One thread, the owner, adds nodes; any thread may read them. Readers hold
// the tree's lock (it is BasicLockable), which the owner takes only when it
// changes more than a node and a slot of the name index: a new block of
// nodes, names or statistics, a larger index, a clear. A start takes no lock
// otherwise: the owner writes the node (and a new name and its slot, or the
// note that the name waits to be indexed) where no reader looks yet and then
// publishes the new size.
class TimerStore {
public:
    using Index = NodeBlocks::Index;
    static constexpr Index none = NodeBlocks::none;

    TimerStore() = default;
    TimerStore(const TimerStore&) = delete;
    TimerStore& operator=(const TimerStore&) = delete;

    // --- The owner ---

    // Places a timer named `name` at `depth`: one more than the innermost
    // open timer's, 1 when none is open, 0 for the registry's root. A name is
    // never merged with an existing timer's. The timer is not yet in the
    // tree: start() stamps and publishes it, and must follow before the next
    // place(). On failure (std::bad_alloc) the tree is unchanged.
    //
    // Everything that may allocate, fault in memory or grow an index happens
    // here, before the start's clock reading, so that none of it is charged
    // to the timer being started.
    Timer& place(std::uint32_t depth, const char* name)
    {
        // Hosts usually start the same name again and again: a repeat of the
        // newest name, with room left in the newest block, skips the hash.
        if (nodes_.hasQuickRoom() && names_.isNewest(name)) [[likely]] {
            Timer& timer = nodes_.takeQuick();
            // Written now, so that a first touch of a new page faults before
            // the clock is read.
            timer.name = names_.newestHandle();
            timer.depth = depth;
            return timer;
        }
        return placeSlowly(depth, name, 0, nodes_.hasQuickRoom());
    }

    // Places an aggregated timer (Timer::aggregated), with its statistics,
    // which start() leaves empty.
    Timer& placeAggregated(std::uint32_t depth, const char* name, CallStatistics*& statistics)
    {
        Timer& timer = placeSlowly(depth, name, Timer::aggregated, false);
        statistics = &statistics_.at(statistics_.size() - 1);
        return timer;
    }

    // Stamps the timer place() returned with its start and publishes it.
    // An aggregated timer starts with no call counted.
    void start(Timer& timer, Ticks now) noexcept
    {
        timer.startTicks = now;
        timer.stopTicks = (timer.name & Timer::aggregated) != 0 ? now : Timer::running;
        nodes_.publish(timer.depth);
    }

    // Where the owner's outermost timers change their parent: from the next
    // node placed on, until the next entry, they are children of the node
    // that `anchor` names in another thread's tree (top-level timers, or the
    // root's children, when anchor.card is 0), at a depth one below it. Kept
    // apart from the nodes, so that a tree without adoptions reads as
    // before. On failure (std::bad_alloc) nothing is noted.
    struct Adoption {
        Index from;
        ContextPlace anchor;
    };
    void noteAdoption(ContextPlace anchor);

    // The index of a node of this tree, from its address.
    Index indexOf(const Timer& timer) const noexcept { return nodes_.indexOf(timer); }

    // The name of the node added last, stored in the tree (it lives as long
    // as the node).
    const char* newestName() const noexcept { return names_.newestName(); }

    // Discards every node and name, and all the memory they held.
    void clear() noexcept;

    // --- Readers, holding the lock ---

    void lock() const { lock_.lock(); }
    void unlock() const noexcept { lock_.unlock(); }

    // The nodes published so far: [0, size()).
    Index size() const noexcept { return nodes_.size(); }

    // The adoptions noted so far, in order; those from size() on have no
    // node yet.
    std::size_t adoptions() const noexcept { return adoptionCount_.load(std::memory_order_acquire); }
    const Adoption& adoption(std::size_t k) const noexcept
    {
        return adoptions_[k / adoptionsPerBlock][k % adoptionsPerBlock];
    }

    const Timer& node(Index i) const noexcept { return nodes_.node(i); }

    const char* name(const Timer& timer) const noexcept { return names_.text(timer); }

    // The handle of the timer's name that every timer of that name in the
    // tree shares; may throw std::bad_alloc as findByName (see
    // NameTable::sharedHandle).
    std::uint32_t nameHandle(const Timer& timer) const { return names_.sharedHandle(timer); }

    // The statistics of the aggregated timers, in the order of their nodes:
    // the k-th aggregated node of the tree has the k-th.
    const CallStatistics& statistics(std::size_t k) const noexcept { return statistics_.at(k); }
    // How many aggregated nodes lie before node `i`.
    std::size_t aggregatedBefore(Index i) const noexcept { return statistics_.before(i); }
    // The start reading of the k-th aggregated timer's running call, or
    // CallStatistics::notRunning.
    Ticks runningCallStart(std::size_t k) const noexcept { return statistics_.runningCallStart(k); }

    // Which of the threads whose timers the tree holds started node `i`: 0
    // in a thread's own tree; in one that holds copies, one of 1, 2, ...
    std::size_t threadOf(Index i) const noexcept { return threads_.threadOf(i); }

    // The join rank of the thread that started node `i`, in a tree that
    // holds copies.
    std::uint64_t rankOf(Index i) const noexcept { return threads_.rankOf(i); }

    // The first published node named `name`, or none. Indexes the names
    // that wait to be first, which changes nothing a reader sees; that may
    // throw std::bad_alloc, leaving the rest waiting.
    Index findByName(const char* name) const { return names_.find(name); }

    // The top-level timer (or the root) whose subtree holds node `i`: the
    // nearest node at depth 1 or 0 before it. Takes as many steps as nodes
    // lie between the two.
    Index topOf(Index i) const noexcept
    {
        // A thread that adopted a context may begin with deeper nodes.
        while (i != 0 && node(i).depth > 1)
            --i;
        return i;
    }

    // The depth of the deepest node added so far.
    std::uint32_t maxDepth() const noexcept { return nodes_.maxDepth(); }

    // The first of the nodes [from, to), from < to, that lie one after
    // another in memory with node `from`; `runEnd` is set past the last.
    const Timer* run(Index from, Index to, Index& runEnd) const noexcept { return nodes_.run(from, to, runEnd); }

private:
    // The part of ended threads has no owner thread: it fills its tree with
    // copies (see there), and takes them back when that fails.
    friend class EndedThreads;

    // The slow way of both places; `kind` is 0 or Timer::aggregated, and
    // `notNewest` says the caller has found `name` differs from the newest
    // name.
    Timer& placeSlowly(std::uint32_t depth, const char* name, std::uint32_t kind, bool notNewest);

    mutable std::mutex lock_;
    AggregatedStatistics statistics_;
    ThreadRuns threads_;
    // In blocks that never move, as the waiting names: the owner adds an
    // entry without the lock and publishes their count.
    static constexpr std::size_t adoptionsPerBlock = 64;
    std::vector<std::unique_ptr<Adoption[]>> adoptions_;
    std::atomic<std::size_t> adoptionCount_{0};
    // The names, then the nodes: the newest name and the nodes' quick way,
    // which every start reads, lie side by side.
    NameTable names_{nodes_};
    NodeBlocks nodes_;
};

} // namespace kel

#endif
