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
    void add(const TimerStore& tree, std::uint64_t rank)
    {
        const TimerStore::Index size = tree.size();
        if (size == 0)
            return;
        parts_.push_back({&tree, 0, size, nullptr, 0, 0, rank});
        nodes_ += size;
        maxDepth_ = std::max(maxDepth_, tree.maxDepth());
    }

    // Top-level timers' subtrees, one after another in a tree and in start
    // order: the nodes [from, to).
    struct Subtree {
        TimerStore::Index from, to;
    };
    // Adds a part whose top-level subtrees are not stored in the order of
    // their start readings: `order` lists runs of them in that order (and
    // lives as long as the walk). It holds no root; its timers are copies
    // (TimerStore::appendCopies), each ranked by its thread.
    void add(const TimerStore& tree, const Subtree* order, std::size_t count)
    {
        if (count == 0)
            return;
        parts_.push_back({&tree, order[0].from, order[0].to, order, 0, count, 0});
        nodes_ += tree.size();
        maxDepth_ = std::max(maxDepth_, tree.maxDepth());
    }

    std::size_t nodes() const noexcept { return nodes_; }
    // The trees added that hold nodes.
    std::size_t trees() const noexcept { return parts_.size(); }
    std::uint32_t maxDepth() const noexcept { return maxDepth_; }

    // Calls visit(tree, first, last, index) for runs of nodes that lie one
    // after another in memory, all of them in the tree's pre-order; `index`
    // is that of `first` in its tree. Once only.
    template <class Visit>
    void forEachRun(Visit&& visit)
    {
        auto visitPart = [&](Part& part, TimerStore::Index end) {
            TimerStore::Index index = part.next;
            part.tree->forEachRun(part.next, end, [&](const Timer* first, const Timer* last) {
                visit(*part.tree, first, last, index);
                index += static_cast<TimerStore::Index>(last - first);
            });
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
                // The last part with nodes left: nothing to interleave.
                visitRest(part, visitPart);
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

private:
    struct Part {
        const TimerStore* tree;
        TimerStore::Index next; // the next node to visit
        TimerStore::Index end;
        const Subtree* order; // or null: the tree's own order
        std::size_t orderNext, orderEnd;
        std::uint64_t rank; // without an order
    };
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
    template <class VisitPart>
    static void visitRest(Part& part, VisitPart& visitPart)
    {
        visitPart(part, part.end);
        if (part.order == nullptr)
            return;
        while (++part.orderNext != part.orderEnd) {
            part.next = part.order[part.orderNext].from;
            visitPart(part, part.order[part.orderNext].to);
        }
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
};

} // namespace kel

#endif
