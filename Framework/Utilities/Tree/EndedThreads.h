// The timers of threads that have ended, kept in one part of no thread's.
#ifndef KELTIMING_TREE_ENDEDTHREADS_H
#define KELTIMING_TREE_ENDEDTHREADS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tree/ThreadTimers.h"
#include "Tree/TimerStore.h"
#include "Tree/TimerWalk.h"

namespace kel {

// When a thread ends, its timers stay in the tree. Most are copied into the
// part of ended threads and the rest of the thread's part is let go, so that
// neither memory nor the cost of a query or a report grows with the threads
// that have ended. Copied in as the threads end, the part stores their
// timers in the order the threads ended; the order of its top-level subtrees
// by start reading (then by their threads' join ranks, as in the walk) is
// kept beside it, as runs of subtrees that follow one another in both
// orders, which the walk reads.
//
// The part is one of the registry's parts, ended from the start; the
// registry frees it with its other ended parts. Used under the registry's
// lock.
class EndedThreads {
public:
    // Whether `part` is the part of ended threads.
    bool holds(const ThreadTimers& part) const noexcept { return &part == part_; }

    // Moves the timers of `part`, whose thread has ended and which holds
    // some, into the part of ended threads, which makePart() makes (an empty
    // part, ended, among the registry's) when there is none yet. False when
    // they stay where they are: the root's part, a large one, one that
    // published contexts, which other parts name by their place in it, or
    // one that adopted some, whose nodes are not whole top-level subtrees;
    // and on failure (std::bad_alloc), with nothing moved.
    template <class MakePart>
    bool retain(const ThreadTimers& part, MakePart&& makePart) noexcept
    {
        if (!movable(part))
            return false;
        try {
            if (part_ == nullptr)
                part_ = &makePart();
            moveIn(part);
            return true;
        } catch (...) {
            return false;
        }
    }

    // Adds the part of ended threads to `walk`, its subtrees in start order.
    void addTo(TimerWalk& walk) const { walk.add(part_->timers, order_.data(), order_.size()); }

    // The join rank of the thread whose timer node `i` of the part copies.
    std::uint64_t rankOf(TimerStore::Index i) const noexcept { return part_->timers.rankOf(i); }

    // Forgets the part, which the registry frees, and the order; forget
    // keeps the order's memory for the next registry, release gives it back.
    void forget() noexcept
    {
        part_ = nullptr;
        order_.clear();
        lasts_.clear();
    }
    void release() noexcept
    {
        part_ = nullptr;
        std::vector<TimerWalk::Subtree>().swap(order_);
        std::vector<TimerStore::Index>().swap(lasts_);
    }

private:
    static bool movable(const ThreadTimers& part) noexcept;
    // Copies the timers of `part` in and puts each of its top-level
    // subtrees in its place in the order. On failure (std::bad_alloc)
    // nothing changes but the room reserved.
    void moveIn(const ThreadTimers& part);
    // Appends copies of every node of `from`, which holds whole top-level
    // subtrees, to the part. findByName then still finds the first in the
    // walk's order: of the nodes of one name, the one under the earliest
    // top-level timer. `rank` is the join rank of the thread whose timers
    // they are. On failure (std::bad_alloc) nothing is appended.
    void copyIn(const TimerStore& from, std::uint64_t rank);
    // Puts a top-level subtree of the part in its place in the order;
    // within the room reserved.
    void order(TimerWalk::Subtree subtree) noexcept;

    ThreadTimers* part_ = nullptr;
    std::vector<TimerWalk::Subtree> order_;
    std::vector<TimerStore::Index> lasts_; // each run's last top-level node
};

} // namespace kel

#endif
