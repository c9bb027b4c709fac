// The whole timing tree in pre-order, across the parts of every thread.
#ifndef KELTIMING_TIMERWALK_H
#define KELTIMING_TIMERWALK_H

#include <algorithm>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tree/TimerStore.h"

namespace kel {

// The root comes first; then the top-level timers of all parts, each with
// its subtree, ordered by their start readings (ties by the order in which
// the parts are added: the order their threads joined the registry); within
// one part they keep the order they were started in.
//
// A thread that adopted another thread's context has, in its part, runs of
// outermost timers one level below the adopted node of that thread's part:
// each such timer comes with its subtree among the adopted node's children,
// by start reading (its own thread's children first on a tie), and the runs
// that carry it say at which depth the adopted timers stand. A walk over
// parts without adoptions is the plain merge of their top-level timers.
//
// The caller holds every part's lock for as long as the walk is used.
class TimerWalk {
public:
    // Room for `parts` parts; the only allocation of a walk.
    explicit TimerWalk(std::size_t parts)
    {
        parts_.reserve(parts);
        heap_.reserve(parts);
    }

    // Adds a part, in the order the threads joined the registry, with the
    // nodes it has published now; or the nodes [from, to) of a tree whose
    // top-level timers are in start order there, as a part of their own.
    // `rank` orders the part's top-level timers after those of parts of
    // lower rank with equal start readings: the order threads joined.
    // `card` is the index of the part's context card (0: none), by which the
    // parts that adopted its contexts name it.
    void add(const TimerStore& tree, std::uint64_t rank, std::uint32_t card = 0)
    {
        const TimerStore::Index size = tree.size();
        if (size == 0)
            return;
        parts_.push_back({&tree, 0, size, nullptr, 0, 0, rank, card});
        nodes_ += size;
        maxDepth_ = std::max(maxDepth_, tree.maxDepth());
        if (tree.adoptions() != 0 && tree.adoption(0).from < size)
            grafted_ = true;
    }

    // Top-level timers' subtrees, one after another in a tree and in start
    // order: the nodes [from, to).
    struct Subtree {
        TimerStore::Index from, to;
    };
    // Adds a part whose top-level subtrees are not stored in the order of
    // their start readings: `order` lists runs of them in that order (and
    // lives as long as the walk). It holds no root; its timers are copies
    // (EndedThreads), each ranked by its thread.
    void add(const TimerStore& tree, const Subtree* order, std::size_t count)
    {
        if (count == 0)
            return;
        parts_.push_back({&tree, order[0].from, order[0].to, order, 0, count, 0, 0});
        nodes_ += tree.size();
        maxDepth_ = std::max(maxDepth_, tree.maxDepth());
    }

    std::size_t nodes() const noexcept { return nodes_; }
    // The trees added that hold nodes.
    std::size_t trees() const noexcept { return parts_.size(); }
    std::uint32_t maxDepth() const noexcept { return maxDepth_; }
    // Whether some part holds timers under another part's timers.
    bool grafted() const noexcept { return grafted_; }

    // The nodes of a few subtrees of one tree, in turn: a run of nodes
    // that lie one after another in memory at a time.
    class RunList {
    public:
        RunList(const TimerStore& tree, Subtree first, const Subtree* more, std::size_t count,
                std::uint32_t adoptedDepth = 0) noexcept
            : tree_(&tree), from_(first.from), to_(first.to), more_(more), moreEnd_(more + count),
              adoptedDepth_(adoptedDepth)
        {
        }

        // The depth of the nodes of the list whose parent is another
        // thread's timer, which they were started under by adoption; 0 when
        // every node's parent is of its own thread.
        std::uint32_t adoptedDepth() const noexcept { return adoptedDepth_; }

        // The next run [first, last), `index` that of `first` in the tree;
        // false when none is left.
        bool next(const Timer*& first, const Timer*& last, TimerStore::Index& index) noexcept
        {
            while (from_ == to_) {
                if (more_ == moreEnd_)
                    return false;
                from_ = more_->from;
                to_ = more_->to;
                ++more_;
            }
            TimerStore::Index runEnd;
            first = tree_->run(from_, to_, runEnd);
            last = first + (runEnd - from_);
            index = from_;
            from_ = runEnd;
            return true;
        }

    private:
        const TimerStore* tree_;
        TimerStore::Index from_, to_;
        const Subtree* more_;
        const Subtree* moreEnd_;
        std::uint32_t adoptedDepth_;
    };

    // Calls visit(tree, runs) for lists of runs of one tree, which
    // together give all nodes in pre-order. Once only.
    template <class Visit>
    void forEachRunList(Visit&& visit)
    {
        if (grafted_) [[unlikely]] {
            for (const Range& range : graftedRanges()) {
                RunList runs(*range.tree, {range.from, range.to}, nullptr, 0, range.adoptedDepth);
                visit(*range.tree, runs);
            }
            return;
        }
        auto visitPart = [&](Part& part, TimerStore::Index end) {
            RunList runs(*part.tree, {part.next, end}, nullptr, 0);
            visit(*part.tree, runs);
            part.next = end;
        };
        if (parts_.size() == 1 && parts_[0].order == nullptr) { // one thread: its nodes are the pre-order
            visitPart(parts_[0], parts_[0].end);
            return;
        }
        for (Part& part : parts_) {
            if (part.order == nullptr && part.tree->node(part.next).depth == 0)
                visitPart(part, 1); // the root
        }
        for (std::size_t i = 0; i < parts_.size(); ++i)
            push(i);
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            Part& part = parts_[heap_.back().part];
            heap_.pop_back();
            if (heap_.empty()) {
                // The last part with nodes left, its subtrees in the order
                // given: nothing to interleave.
                const Subtree* const more = part.order != nullptr ? part.order + part.orderNext + 1 : nullptr;
                RunList runs(*part.tree, {part.next, part.end}, more,
                             part.order != nullptr ? part.orderEnd - part.orderNext - 1 : 0);
                visit(*part.tree, runs);
                break;
            }
            // The next top-level timer's subtree: the deeper nodes after it.
            TimerStore::Index end = part.next + 1;
            while (end < part.end && part.tree->node(end).depth > 1)
                ++end;
            visitPart(part, end);
            if (part.next == part.end && part.order != nullptr && ++part.orderNext != part.orderEnd) {
                part.next = part.order[part.orderNext].from;
                part.end = part.order[part.orderNext].to;
            }
            push(static_cast<std::size_t>(&part - parts_.data()));
        }
    }

    // Calls visit(tree, first, last, index, adoptedDepth) for runs of nodes
    // that lie one after another in memory, all of them in the tree's
    // pre-order; `index` is that of `first` in its tree, `adoptedDepth` that
    // of its RunList. Once only.
    template <class Visit>
    void forEachRun(Visit&& visit)
    {
        forEachRunList([&](const TimerStore& tree, RunList& runs) {
            const Timer* first;
            const Timer* last;
            TimerStore::Index index;
            while (runs.next(first, last, index))
                visit(tree, first, last, index, runs.adoptedDepth());
        });
    }

private:
    struct Part {
        const TimerStore* tree;
        TimerStore::Index next; // the next node to visit
        TimerStore::Index end;
        const Subtree* order; // or null: the tree's own order
        std::size_t orderNext, orderEnd;
        std::uint64_t rank; // without an order
        std::uint32_t card;
    };
    // Nodes [from, to) of one tree, next in the walk's order.
    struct Range {
        const TimerStore* tree;
        TimerStore::Index from, to;
        std::uint32_t adoptedDepth;
    };
    // The whole walk as ranges, when some part adopted contexts. Allocates.
    std::vector<Range> graftedRanges() const;
    struct Head {
        Ticks startTicks; // of the part's next top-level timer
        std::uint64_t rank; // of its thread
        std::size_t part;
    };
    static bool later(const Head& a, const Head& b) noexcept
    {
        if (a.startTicks != b.startTicks)
            return a.startTicks > b.startTicks;
        return a.rank != b.rank ? a.rank > b.rank : a.part > b.part;
    }
    void push(std::size_t i)
    {
        const Part& part = parts_[i];
        if (part.next == part.end)
            return;
        heap_.push_back({part.tree->node(part.next).startTicks,
                         part.order != nullptr ? part.tree->rankOf(part.next) : part.rank, i});
        std::push_heap(heap_.begin(), heap_.end(), later);
    }

    std::vector<Part> parts_;
    std::vector<Head> heap_;
    std::size_t nodes_ = 0;
    std::uint32_t maxDepth_ = 0;
    bool grafted_ = false;
};

} // namespace kel

#endif
