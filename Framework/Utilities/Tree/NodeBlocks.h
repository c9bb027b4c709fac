// The nodes of one thread's timers, in blocks that never move.
#ifndef KELTIMING_TREE_NODEBLOCKS_H
#define KELTIMING_TREE_NODEBLOCKS_H

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "Tree/ChangeLock.h"
#include "Tree/Timer.h"

namespace kel {

// The nodes in the order they were placed, each published once its start is
// stamped: readers see the nodes [0, size()), the owner places the next one
// where no reader looks yet. Nodes never move, so the owner's open path and
// readers may point to them.
//
// A start usually takes the next node of the newest block on the quick way
// (hasQuickRoom, takeQuick); its tree decides how far that way may go
// (take), and a start that goes further gets the block's room (room).
class NodeBlocks {
public:
    using Index = std::uint32_t;
    static constexpr Index none = ~Index{0};

    NodeBlocks() = default;
    NodeBlocks(const NodeBlocks&) = delete;
    NodeBlocks& operator=(const NodeBlocks&) = delete;

    // --- The owner ---

    bool hasQuickRoom() const noexcept { return free_ != freeEnd_; }
    Timer& takeQuick() noexcept { return *free_++; }

    // The node the next start places, and how many nodes of its block from
    // it on a start may take (at least one).
    struct Room {
        Timer* node;
        std::size_t nodes;
    };
    // The room for the next node: a new block when the tree has none for
    // it, made under `lock`. On failure (std::bad_alloc) nothing changes.
    Room room(ChangeLock& lock);
    // Takes the node of `room`; with `quick`, later starts may take the rest
    // of the room on the quick way, without the tree's slow path.
    void take(const Room& room, bool quick) noexcept
    {
        free_ = room.node + 1;
        freeEnd_ = quick ? room.node + room.nodes : free_;
    }

    // The index the node placed now gets.
    Index next() const noexcept { return size_; }

    // Publishes the node placed last, at `depth`, whose start is stamped.
    void publish(std::uint32_t depth) noexcept
    {
        if (depth > maxDepth_.load(std::memory_order_relaxed)) [[unlikely]]
            maxDepth_.store(depth, std::memory_order_relaxed);
        published_.store(++size_, std::memory_order_release);
    }

    Timer& node(Index i) noexcept
    {
        const Place place = placeOf(i);
        return chunks_[place.chunk][place.offset];
    }

    // The index of a node, from its address; none for another tree's.
    Index indexOf(const Timer& timer) const noexcept;

    // Forgets the nodes from `size` on; allocates nothing.
    void truncate(Index size) noexcept
    {
        size_ = size;
        published_.store(size, std::memory_order_release);
        free_ = freeEnd_ = nullptr;
    }

    // Discards every node and the memory they held; under the tree's lock.
    void clear() noexcept;

    // --- Readers ---

    // The nodes published so far: [0, size()).
    Index size() const noexcept { return published_.load(std::memory_order_acquire); }

    const Timer& node(Index i) const noexcept
    {
        const Place place = placeOf(i);
        return chunks_[place.chunk][place.offset];
    }

    // The depth of the deepest node published so far.
    std::uint32_t maxDepth() const noexcept { return maxDepth_.load(std::memory_order_relaxed); }

    // The first of the nodes [from, to), from < to, that lie one after
    // another in memory with node `from`; `runEnd` is set past the last.
    const Timer* run(Index from, Index to, Index& runEnd) const noexcept
    {
        const Place place = placeOf(from);
        runEnd = static_cast<Index>(std::min<std::uint64_t>(to, std::uint64_t{from} + place.left));
        return &chunks_[place.chunk][place.offset];
    }

private:
    // Blocks double from a small first one, so that a thread that times a
    // little costs little, up to the largest; all later blocks have that
    // size.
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

    // What every start reads and writes, together.
    Timer* free_ = nullptr; // the nodes the quick way may take
    Timer* freeEnd_ = nullptr;
    Index size_ = 0; // the owner's count of published nodes
    std::atomic<Index> published_{0};
    std::atomic<std::uint32_t> maxDepth_{0};

    std::vector<std::unique_ptr<Timer[]>> chunks_;
};

// Inline: the slow way of a start asks for it every time.
inline NodeBlocks::Room NodeBlocks::room(ChangeLock& lock)
{
    if (free_ != freeEnd_)
        return {free_, static_cast<std::size_t>(freeEnd_ - free_)};
    if (size_ == none - 1)
        throw std::bad_alloc();
    const Place place = placeOf(size_);
    if (place.chunk == chunks_.size()) {
        lock.changing();
        if (chunks_.size() == chunks_.capacity())
            chunks_.reserve(std::max<std::size_t>(16, 2 * chunks_.capacity()));
        // No huge pages are asked for: the stall of a huge page's fault
        // (compaction) varied the parent's time from run to run, where the
        // faults of small pages cost the same every run.
        chunks_.push_back(std::make_unique_for_overwrite<Timer[]>(place.left));
    }
    // The quick way may fill the rest of this block, but never the last
    // index the tree allows.
    return {&chunks_[place.chunk][place.offset],
            static_cast<std::size_t>(std::min<std::uint64_t>(place.left, std::uint64_t{none} - 1 - size_))};
}

} // namespace kel

#endif
