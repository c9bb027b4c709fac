// The timing tree: its nodes, their names, and the index that answers
// "which timer of this name was started first".
#ifndef KELTIMING_TIMERTREE_H
#define KELTIMING_TIMERTREE_H

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "NameStore.h"
#include "Timer.h"

namespace kel {

// The timers one thread started, in the order it started them. A thread only
// ever appends under its innermost open timer, and every open timer is the
// last child of its parent, so each new node comes last in the pre-order of
// the thread's subtrees: stored in start order they are stored in pre-order,
// a node's children and their subtrees being the run of deeper nodes that
// follows it. Walks over them need no recursion, and the first node of a name
// is the one a pre-order search finds.
//
// One thread, the owner, adds nodes; any thread may read them. Readers hold
// the tree's lock (it is BasicLockable), which the owner takes only when it
// changes more than a node: a new name, a new block of nodes, a clear. The
// common start, a name started just before, takes no lock: the owner writes
// the node where no reader looks yet and then publishes the new size.
class TimerTree {
public:
    using Index = std::uint32_t;
    static constexpr Index none = ~Index{0};

    TimerTree() = default;
    TimerTree(const TimerTree&) = delete;
    TimerTree& operator=(const TimerTree&) = delete;

    // --- The owner ---

    // Appends a timer named `name`, started at `startTicks`, at `depth`: one
    // more than the innermost open timer's, 1 when none is open, 0 for the
    // registry's root. A name is never merged with an existing timer's. On
    // failure (std::bad_alloc) the tree is unchanged.
    Timer& add(std::uint32_t depth, const char* name, Ticks startTicks)
    {
        // Hosts usually start the same name again and again: a repeat of the
        // newest name, with room left in the newest block, skips the hash.
        if (free_ != freeEnd_ && sameName(newestName_, name)) [[likely]] {
            Timer& timer = *free_++;
            timer = {startTicks, Timer::running, newestHandle_, depth};
            noteAdded(depth);
            return timer;
        }
        return addNode(depth, name, startTicks);
    }

    // The name of the node added last, stored in the tree (it lives as long
    // as the node).
    const char* newestName() const noexcept { return newestName_; }

    // Discards every node and name, and all the memory they held.
    void clear() noexcept;

    // --- Readers, holding the lock ---

    void lock() const { lock_.lock(); }
    void unlock() const noexcept { lock_.unlock(); }

    // The nodes published so far: [0, size()).
    Index size() const noexcept { return published_.load(std::memory_order_acquire); }

    const Timer& node(Index i) const noexcept
    {
        const Place place = placeOf(i);
        return chunks_[place.chunk][place.offset];
    }

    const char* name(const Timer& timer) const noexcept { return names_.text(timer.name & ~Timer::lineBreak); }

    // The first node named `name`, or none.
    Index findByName(const char* name) const noexcept;

    // The top-level timer (or the root) whose subtree holds node `i`: the
    // nearest node at depth 1 or 0 before it. Takes as many steps as nodes
    // lie between the two.
    Index topOf(Index i) const noexcept
    {
        while (node(i).depth > 1)
            --i;
        return i;
    }

    // The depth of the deepest node added so far.
    std::uint32_t maxDepth() const noexcept { return maxDepth_.load(std::memory_order_relaxed); }

    // Calls visit(first, last) for the nodes [from, to) in order, a run of
    // nodes that lie one after another in memory at a time.
    template <class Visit>
    void forEachRun(Index from, Index to, Visit&& visit) const
    {
        while (from < to) {
            const Place place = placeOf(from);
            const Index runEnd =
                static_cast<Index>(std::min<std::uint64_t>(to, std::uint64_t{from} + place.left));
            const Timer* first = &chunks_[place.chunk][place.offset];
            visit(first, first + (runEnd - from));
            from = runEnd;
        }
    }

private:
    // Blocks of nodes double from 32 nodes (768 bytes, so that a thread
    // that times a little costs little) up to 2^18 nodes (6 MiB); all later
    // blocks have that size.
    static constexpr unsigned firstChunkBits = 5;
    static constexpr unsigned largestChunkBits = 18;
    static constexpr std::uint64_t growingNodes =
        (std::uint64_t{1} << firstChunkBits) * ((std::uint64_t{1} << (largestChunkBits - firstChunkBits + 1)) - 1);
    static constexpr std::size_t growingChunks = largestChunkBits - firstChunkBits + 1;

    struct Place {
        std::size_t chunk;
        std::size_t offset;
        std::size_t left; // nodes of the chunk from this one on
    };
    static Place placeOf(Index i) noexcept
    {
        if (i < growingNodes) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::bit_width((std::uint64_t{i} >> firstChunkBits) + 1)) - 1;
            const std::size_t start = (std::size_t{1} << firstChunkBits) * ((std::size_t{1} << chunk) - 1);
            const std::size_t nodes = std::size_t{1} << (firstChunkBits + chunk);
            return {chunk, i - start, start + nodes - i};
        }
        const std::uint64_t beyond = i - growingNodes;
        const std::size_t offset = static_cast<std::size_t>(beyond & ((std::uint64_t{1} << largestChunkBits) - 1));
        return {growingChunks + static_cast<std::size_t>(beyond >> largestChunkBits), offset,
                (std::size_t{1} << largestChunkBits) - offset};
    }

    void noteAdded(std::uint32_t depth) noexcept
    {
        if (depth > maxDepth_.load(std::memory_order_relaxed)) [[unlikely]]
            maxDepth_.store(depth, std::memory_order_relaxed);
        published_.store(++size_, std::memory_order_release);
    }

    Timer& addNode(std::uint32_t depth, const char* name, Ticks startTicks);

    // Open addressing, linear probing, at most half full: each slot holds
    // 1 + the index of the first node of one name, or 0 when empty.
    std::size_t findSlot(const char* name, std::uint64_t hash) const noexcept;
    void growSlots();

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Timer[]>> chunks_;
    NameStore names_;
    std::vector<Index> slots_;
    Index slotCount_ = 0; // names indexed
    unsigned slotShift_ = 0;
    std::atomic<Index> published_{0};
    std::atomic<std::uint32_t> maxDepth_{0};

    // The owner's own state, which readers never look at.
    Index size_ = 0;
    std::uint32_t newestHandle_ = 0;
    const char* newestName_ = nullptr;
    Timer* free_ = nullptr; // the free nodes of the newest block
    Timer* freeEnd_ = nullptr;
};

} // namespace kel

#endif
