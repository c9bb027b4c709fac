// The statistics of a tree's aggregated timers: what each keeps beyond its
// node.
#ifndef KELTIMING_TREE_AGGREGATEDSTATISTICS_H
#define KELTIMING_TREE_AGGREGATEDSTATISTICS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Clock/Clock.h"
#include "Tree/Timer.h"

namespace kel {

// What an aggregated timer keeps beyond its node. Only the thread that owns
// the timer writes it; readers load the counted fields, which the owner
// stores before the node's stop reading (release), atomically.
struct CallStatistics {
    std::uint64_t calls = 0; // completed calls
    Ticks shortest = 0;      // ticks of the shortest completed call
    Ticks longest = 0;       // and of the longest

    static constexpr Ticks notRunning = std::numeric_limits<Ticks>::min();
    // Reading at the start of the running call, or notRunning; read by
    // others only to tell whether a call runs.
    Ticks callStart = notRunning;

    // The completed calls that ran in the parent's running call, when the
    // parent is aggregated: its call start when they began (notRunning
    // until a call starts under an aggregated parent) and their ticks.
    // Together with the node's total they split its calls between the
    // parent's completed calls and its running one.
    Ticks parentCallStart = notRunning;
    Ticks inParentCall = 0;

    // For a timer whose running call went on in a new timer at the end of
    // the tree, which then holds its later calls: how many places further on
    // that one stands among the tree's aggregated timers (an offset, which a
    // copy of the tree keeps); 0: none. Stored once that timer is published
    // (release).
    std::uint32_t continuation = 0;

    // The owner's own.
    Timer* lastChild = nullptr; // the child added last, which a repeated start usually finds
    CallStatistics* lastChildStatistics = nullptr; // its statistics; null for a per-call child

    std::uint64_t callsNow() const noexcept { return load(calls); }
    Ticks callStartNow() const noexcept { return load(callStart); }
    bool runningNow() const noexcept { return load(callStart) != notRunning; }
    void startCall(Ticks now) noexcept { store(callStart, now); }
    Ticks shortestNow() const noexcept { return load(shortest); }
    Ticks longestNow() const noexcept { return load(longest); }

    // Notes a call starting within the parent's call that began at
    // `parentStart`: the ticks of calls that ran in an earlier one are not
    // kept apart.
    void enterParentCall(Ticks parentStart) noexcept
    {
        if (parentStart == parentCallStart)
            return;
        store(inParentCall, Ticks{0});
        store(parentCallStart, parentStart);
    }
    // The ticks of the completed calls that ran in the parent's call begun at
    // `parentStart`.
    Ticks ticksInParentCall(Ticks parentStart) const noexcept
    {
        return load(parentCallStart) == parentStart ? load(inParentCall) : 0;
    }

    void continueIn(std::uint32_t later) noexcept
    {
        std::atomic_ref<std::uint32_t>(continuation).store(later, std::memory_order_release);
    }
    std::uint32_t continuationNow() const noexcept
    {
        return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(continuation)).load(std::memory_order_acquire);
    }

    // Counts the running call, completed at `now`, and moves the timer's
    // stop reading on by its ticks.
    void endCall(Timer& timer, Ticks now) noexcept
    {
        const Ticks ticks = now > callStart ? now - callStart : 0;
        store(callStart, notRunning);
        const std::uint64_t done = calls;
        store(shortest, done == 0 || ticks < shortest ? ticks : shortest);
        store(longest, done == 0 || ticks > longest ? ticks : longest);
        store(calls, done + 1);
        store(inParentCall, inParentCall + ticks);
        timer.stopAt(timer.stopTicks + ticks);
    }

private:
    template <class T>
    static T load(const T& field) noexcept
    {
        return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
    }
    template <class T>
    static void store(T& field, T value) noexcept
    {
        std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
    }
};

// The statistics of one tree's aggregated nodes, in the order of the nodes:
// the k-th aggregated node has the k-th. In blocks that never move, since
// the owner's open path points into them. Readers hold the tree's lock, and
// the owner adds a block only under it.
class AggregatedStatistics {
public:
    using Index = std::uint32_t; // a node's, in its tree

    AggregatedStatistics() = default;
    AggregatedStatistics(const AggregatedStatistics&) = delete;
    AggregatedStatistics& operator=(const AggregatedStatistics&) = delete;

    // --- The owner ---

    // Room for one more, under the tree's lock. On failure (std::bad_alloc)
    // nothing changes.
    void reserve();

    // Empty statistics for node `node`, aggregated and placed after every
    // other one; within the room reserved.
    CallStatistics& add(Index node) noexcept
    {
        CallStatistics& statistics = at(nodes_.size());
        statistics = {};
        nodes_.push_back(node);
        return statistics;
    }

    CallStatistics& at(std::size_t k) noexcept { return blocks_[k / perBlock][k % perBlock]; }

    // Forgets the statistics from the `count`-th on; allocates nothing.
    void truncate(std::size_t count) noexcept { nodes_.resize(count); }

    // Discards them all and the memory they held.
    void clear() noexcept;

    // --- Readers ---

    std::size_t size() const noexcept { return nodes_.size(); }

    const CallStatistics& at(std::size_t k) const noexcept { return blocks_[k / perBlock][k % perBlock]; }

    // The start reading of the k-th's running call, or CallStatistics::
    // notRunning: a call that went on in a continuation is running while
    // that one runs its first call.
    Ticks runningCallStart(std::size_t k) const noexcept
    {
        const CallStatistics& statistics = at(k);
        const Ticks start = statistics.callStartNow();
        const std::uint32_t later = statistics.continuationNow();
        if (start != CallStatistics::notRunning || later == 0)
            return start;
        const CallStatistics& continuation = at(k + later);
        return continuation.callsNow() == 0 ? continuation.callStartNow() : CallStatistics::notRunning;
    }

    // How many aggregated nodes lie before node `i`.
    std::size_t before(Index i) const noexcept
    {
        return static_cast<std::size_t>(std::lower_bound(nodes_.begin(), nodes_.end(), i) - nodes_.begin());
    }

private:
    static constexpr std::size_t perBlock = 64;
    std::vector<std::unique_ptr<CallStatistics[]>> blocks_;
    std::vector<Index> nodes_; // the aggregated nodes, in order
};

} // namespace kel

#endif
