#include "Tree/TimerWalk.h"

#include <algorithm>

namespace kel {

namespace {

using Index = TimerStore::Index;

// A subtree that comes whole in the walk's order: a top-level timer's, or an
// adopted outermost timer's, with where it goes.
struct Unit {
    std::size_t part;
    Index from, to;
    Ticks start;
    std::uint64_t rank;
    std::uint32_t adoptedDepth; // 0: a top-level timer's (or the root's)
    std::size_t anchorPart;     // for an adopted one: the part and node it goes under
    Index anchorNode;
};

// The end of the subtree of node `i` within [i, to).
Index subtreeEnd(const TimerStore& tree, Index i, Index to) noexcept
{
    const std::uint32_t depth = tree.node(i).depth;
    Index end = i + 1;
    while (end < to && tree.node(end).depth > depth)
        ++end;
    return end;
}

// An adopted unit goes before the child of its anchor at `at` (or at the end
// of the anchor's subtree); a deeper anchor's units before a shallower one's
// at the same place, since the deeper anchor's subtree ends first.
struct Insertion {
    Index at;
    std::uint32_t anchorDepth;
    std::size_t unit;
};

} // namespace

std::vector<TimerWalk::Range> TimerWalk::graftedRanges() const
{
    std::vector<Unit> tops;
    std::vector<Unit> adopted;
    std::vector<std::size_t> partOfCard;
    for (std::size_t p = 0; p < parts_.size(); ++p) {
        const Part& part = parts_[p];
        if (part.card != 0) {
            if (partOfCard.size() <= part.card)
                partOfCard.resize(std::size_t{part.card} + 1, parts_.size());
            partOfCard[part.card] = p;
        }
    }
    const auto addTops = [&](std::size_t p, Index from, Index to, bool copies) {
        const TimerStore& tree = *parts_[p].tree;
        for (Index i = from; i < to;) {
            const std::uint32_t depth = tree.node(i).depth;
            Index end = i + 1;
            if (depth != 0)
                while (end < to && tree.node(end).depth > 1)
                    ++end;
            tops.push_back({p, i, end, tree.node(i).startTicks, copies ? tree.rankOf(i) : parts_[p].rank,
                            0, 0, 0});
            i = end;
        }
    };
    for (std::size_t p = 0; p < parts_.size(); ++p) {
        const Part& part = parts_[p];
        const TimerStore& tree = *part.tree;
        if (part.order != nullptr) {
            for (std::size_t k = part.orderNext; k < part.orderEnd; ++k)
                addTops(p, part.order[k].from, part.order[k].to, true);
            continue;
        }
        // The tree's own runs and its adopted ones, as its adoption entries
        // divide it.
        const std::size_t entries = tree.adoptions();
        Index from = part.next;
        ContextPlace anchor{};
        for (std::size_t k = 0; k <= entries; ++k) {
            const Index to = k < entries ? std::min(tree.adoption(k).from, part.end) : part.end;
            if (to > from) {
                if (anchor.card == 0) {
                    addTops(p, from, to, false);
                } else {
                    const std::size_t anchorPart = anchor.card < partOfCard.size() ? partOfCard[anchor.card] : parts_.size();
                    // A place no part of the walk holds cannot be: its part
                    // outlives every part that adopted it. Left out all the same.
                    const bool placed = anchorPart < parts_.size() && anchor.node < parts_[anchorPart].end &&
                                        parts_[anchorPart].tree->node(anchor.node).depth == anchor.depth;
                    for (Index i = from; i < to;) {
                        const Index end = subtreeEnd(tree, i, to);
                        if (placed)
                            adopted.push_back({p, i, end, tree.node(i).startTicks, part.rank, anchor.depth + 1,
                                               anchorPart, anchor.node});
                        i = end;
                    }
                }
                from = to;
            }
            if (k < entries)
                anchor = tree.adoption(k).anchor;
        }
    }
    const auto earlier = [](const Unit& a, const Unit& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.rank != b.rank ? a.rank < b.rank : a.part < b.part;
    };
    // The root first: it starts before everything of its registry.
    std::stable_sort(tops.begin(), tops.end(), [&](const Unit& a, const Unit& b) {
        const bool rootA = parts_[a.part].tree->node(a.from).depth == 0;
        const bool rootB = parts_[b.part].tree->node(b.from).depth == 0;
        if (rootA != rootB)
            return rootA;
        return earlier(a, b);
    });
    std::stable_sort(adopted.begin(), adopted.end(), [&](const Unit& a, const Unit& b) {
        if (a.anchorPart != b.anchorPart)
            return a.anchorPart < b.anchorPart;
        if (a.anchorNode != b.anchorNode)
            return a.anchorNode < b.anchorNode;
        return earlier(a, b);
    });

    std::vector<Range> ranges;
    ranges.reserve(tops.size() + 2 * adopted.size());
    const auto emit = [&](std::size_t p, Index from, Index to, std::uint32_t adoptedDepth) {
        if (from == to)
            return;
        const TimerStore* tree = parts_[p].tree;
        if (!ranges.empty() && ranges.back().tree == tree && ranges.back().to == from &&
            ranges.back().adoptedDepth == adoptedDepth) {
            ranges.back().to = to;
            return;
        }
        ranges.push_back({tree, from, to, adoptedDepth});
    };
    // Where the adopted units anchored in [from, to) of part p go.
    const auto insertionsOf = [&](std::size_t p, Index from, Index to) {
        std::vector<Insertion> insertions;
        const auto first = std::lower_bound(adopted.begin(), adopted.end(), std::pair{p, from},
                                            [](const Unit& u, const std::pair<std::size_t, Index>& key) {
                                                return u.anchorPart != key.first ? u.anchorPart < key.first
                                                                                 : u.anchorNode < key.second;
                                            });
        const TimerStore& tree = *parts_[p].tree;
        for (auto u = first; u != adopted.end() && u->anchorPart == p && u->anchorNode < to;) {
            const Index anchor = u->anchorNode;
            const std::uint32_t childDepth = tree.node(anchor).depth + 1;
            const Index end = subtreeEnd(tree, anchor, to);
            Index child = anchor + 1;
            for (; u != adopted.end() && u->anchorPart == p && u->anchorNode == anchor; ++u) {
                // Past the children that started no later.
                while (child < end && (tree.node(child).depth != childDepth || tree.node(child).startTicks <= u->start))
                    ++child;
                insertions.push_back({child, childDepth - 1, static_cast<std::size_t>(u - adopted.begin())});
            }
        }
        std::stable_sort(insertions.begin(), insertions.end(), [](const Insertion& a, const Insertion& b) {
            return a.at != b.at ? a.at < b.at : a.anchorDepth > b.anchorDepth;
        });
        return insertions;
    };

    // Each unit's nodes, with the adopted units anchored in them spliced in;
    // without recursion, since adoptions may nest without bound.
    struct Frame {
        std::size_t part;
        Index next, to;
        std::uint32_t adoptedDepth;
        std::vector<Insertion> insertions;
        std::size_t nextInsertion;
    };
    std::vector<Frame> frames;
    for (const Unit& top : tops) {
        frames.push_back({top.part, top.from, top.to, 0, insertionsOf(top.part, top.from, top.to), 0});
        while (!frames.empty()) {
            Frame& frame = frames.back();
            if (frame.nextInsertion == frame.insertions.size()) {
                emit(frame.part, frame.next, frame.to, frame.adoptedDepth);
                frames.pop_back();
                continue;
            }
            const Insertion insertion = frame.insertions[frame.nextInsertion++];
            emit(frame.part, frame.next, insertion.at, frame.adoptedDepth);
            frame.next = insertion.at;
            const Unit& unit = adopted[insertion.unit];
            frames.push_back({unit.part, unit.from, unit.to, unit.adoptedDepth,
                              insertionsOf(unit.part, unit.from, unit.to), 0});
        }
    }
    return ranges;
}

} // namespace kel
