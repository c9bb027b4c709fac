// The timing tree: its nodes, their names, and the index that answers
// "which timer of this name was started first".
#ifndef KELTIMING_TIMERTREE_H
#define KELTIMING_TIMERTREE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "NameStore.h"
#include "Timer.h"

namespace kel {

// Nodes are only ever appended under the innermost open timer, and every open
// timer is the last child of its parent. So each new node comes last in the
// tree's pre-order, and storing nodes in the order they were started stores
// them in pre-order: a node's children and their subtrees are the run of
// deeper nodes that follows it. Walks over this array need no recursion, and
// the first node started with a name is the one a pre-order search finds.
class TimerTree {
public:
    using Index = std::uint32_t;
    static constexpr Index none = ~Index{0};

    // The root, node 0, is started now.
    explicit TimerTree(const char* rootName);

    TimerTree(const TimerTree&) = delete;
    TimerTree& operator=(const TimerTree&) = delete;

    Index size() const noexcept { return size_; }

    Timer& node(Index i) noexcept { return chunks_[i >> chunkBits][i & chunkMask]; }
    const Timer& node(Index i) const noexcept { return chunks_[i >> chunkBits][i & chunkMask]; }

    const char* name(const Timer& timer) const noexcept { return names_.text(timer.name); }

    // Appends a new timer named `name` under `parent`, started now, and
    // returns it. `parent` must be the innermost open timer (or the root when
    // none is open), so that the new node is last in pre-order. A name is
    // never merged with an existing child's. On failure (std::bad_alloc)
    // the tree is unchanged.
    Index addChild(Index parent, const char* name)
    {
        return addChildAt(node(parent).depth + 1, name, clockTicks());
    }

    // addChild for a caller that knows the depth of the new timer (one more
    // than its parent's) and has read the clock. A start of the name started
    // last, with room left in the newest block of nodes, is handled inline:
    // that is how hosts time a step that repeats.
    Index addChildAt(std::uint32_t depth, const char* name, double startTicks)
    {
        if (repeatsNewest(name)) [[likely]]
            return addRepeat(depth, startTicks);
        return addNode(depth, name, startTicks);
    }

    // Whether addChildAt takes its inline path for `name`, and that path,
    // which cannot fail: for a caller that keeps the two apart.
    bool repeatsNewest(const char* name) const noexcept
    {
        return free_ != freeEnd_ && sameName(lastNameText_, name);
    }
    Index addRepeat(std::uint32_t depth, double startTicks) noexcept
    {
        *free_++ = Timer{startTicks, 0, lastName_, depth};
        return size_++;
    }

    // The node added last, and its name.
    Timer& newest() noexcept { return free_[-1]; }
    const char* newestName() const noexcept { return lastNameText_; }

    // First node named `name` in pre-order over the whole tree, or none.
    Index findByName(const char* name) const noexcept;

    // First node named `name` in pre-order over the subtree of `top`, or none.
    Index findByName(Index top, const char* name) const noexcept;

    // Nodes are stored in blocks; node(i) to node(blockEnd(i) - 1) lie one
    // after another in memory.
    static Index blockEnd(Index i) noexcept
    {
        const std::uint64_t end = (std::uint64_t{i} | chunkMask) + 1;
        return end > none ? none : static_cast<Index>(end);
    }

    // One past the last node of the subtree of `top`.
    Index subtreeEnd(Index top) const noexcept;

private:
    static constexpr unsigned chunkBits = 16; // 65536 nodes, 1.5 MiB a chunk
    static constexpr Index chunkMask = (Index{1} << chunkBits) - 1;

    // The slot of `name` in slots_: either the one holding its first node or
    // the empty one where it would go.
    std::size_t findSlot(const char* name, std::uint64_t hash) const noexcept;
    void growSlots();
    Index addNode(std::uint32_t depth, const char* name, double startTicks);

    std::vector<std::unique_ptr<Timer[]>> chunks_;
    Index size_ = 0;
    NameStore names_;

    // Open addressing, linear probing, at most half full: each slot holds
    // 1 + the index of the first node of one name, or 0 when empty.
    std::vector<Index> slots_;
    Index slotCount_ = 0; // names indexed
    unsigned slotShift_ = 0;

    // Hosts usually start the same name again and again; this handle of the
    // last name added, and its text, let a repeat skip the hash.
    std::uint32_t lastName_ = 0;
    const char* lastNameText_ = nullptr;

    // The free nodes of the newest block: [free_, freeEnd_).
    Timer* free_ = nullptr;
    Timer* freeEnd_ = nullptr;
};

} // namespace kel

#endif
