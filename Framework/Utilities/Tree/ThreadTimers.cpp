#include "Tree/ThreadTimers.h"

#include <algorithm>

namespace kel {

template <bool Aggregated>
inline void ThreadTimers::start(const char* name, const Clock& clock)
{
    // Room on the path first, so that nothing can fail once the node is
    // placed.
    if (openPath_.size() == openPath_.capacity()) [[unlikely]]
        growPath();
    OpenTimer* parent = &innermost();
    if (adopting_) [[unlikely]]
        parent = &enterOutermost(*parent);
    if constexpr (Aggregated) {
        // An aggregated child met again: one more call of it.
        if (const Child again = aggregatedChild(*parent, name); again.node != nullptr) {
            CallStatistics& statistics = *again.statistics;
            if (parent->statistics != nullptr)
                statistics.enterParentCall(parent->statistics->callStart);
            openPath_.push_back({again.node, timers.name(*again.node), &statistics, statistics.lastChild,
                                 statistics.lastChildStatistics, 0});
            statistics.startCall(lastReading(clock));
            return;
        }
    }
    if (displacedDepth_ != notDisplaced) [[unlikely]]
        continuePath();
    const Child child = placeChild<Aggregated>(*parent, depthBelow(*parent), name);
    parent->lastChild = child.node;
    parent->lastChildStatistics = child.statistics;
    begin(child, clock);
}

inline ThreadTimers::Child ThreadTimers::aggregatedChild(const OpenTimer& parent, const char* name) noexcept
{
    Child child{parent.lastChild, parent.lastChildStatistics};
    // A loop starts the child added last again and again.
    if (child.statistics != nullptr && sameName(timers.name(*child.node), name))
        return child;
    const auto found = children_.find(keyOf(parent, name));
    if (found == children_.end())
        return {nullptr, nullptr};
    // Not the child added last: a later sibling follows its subtree.
    if (displacedDepth_ == notDisplaced)
        displacedDepth_ = found->second.node->depth;
    return found->second;
}

template <bool Aggregated>
inline ThreadTimers::Child ThreadTimers::placeChild(const OpenTimer& parent, std::uint32_t depth, const char* name)
{
    if constexpr (Aggregated)
        return placeAggregatedChild(parent, depth, name);
    else
        return {&timers.place(depth, name), nullptr};
}

void ThreadTimers::open(const char* name, const Clock& clock)
{
    start<false>(name, clock);
}

void ThreadTimers::openAggregated(const char* name, const Clock& clock)
{
    start<true>(name, clock);
}

ThreadTimers::Child ThreadTimers::placeAggregatedChild(const OpenTimer& parent, std::uint32_t depth,
                                                       const char* name)
{
    // The index's entry first (a continued timer's may be there already), so
    // that nothing can fail once the node is placed.
    const auto [entry, added] = children_.try_emplace(keyOf(parent, name), Child{nullptr, nullptr});
    Child child{nullptr, nullptr};
    try {
        child.node = &timers.placeAggregated(depth, name, child.statistics);
    } catch (...) {
        if (added)
            children_.erase(entry);
        throw;
    }
    if (parent.statistics != nullptr)
        child.statistics->enterParentCall(parent.statistics->callStart);
    if (!added) {
        entry->second = child;
        return child;
    }
    // Rekeyed by the stored name, which outlives the caller's string; put
    // back where it was, it needs no room the index has not got.
    auto node = children_.extract(entry);
    node.key().name = timers.newestName();
    node.mapped() = child;
    children_.insert(std::move(node));
    return child;
}

void ThreadTimers::closeAggregated(OpenTimer& top, Ticks now) noexcept
{
    CallStatistics& statistics = *top.statistics;
    statistics.endCall(*top.node, now);
    statistics.lastChild = top.lastChild;
    statistics.lastChildStatistics = top.lastChildStatistics;
    if (top.node->depth == displacedDepth_)
        displacedDepth_ = notDisplaced;
}

void ThreadTimers::continuePath()
{
    const std::uint32_t base = openPath_.front().node->depth;
    for (std::size_t i = displacedDepth_ - base; i < openPath_.size(); ++i) {
        OpenTimer& parent = i == 0 ? outside_ : openPath_[i - 1];
        OpenTimer& open = openPath_[i];
        // The outermost one's entry exists and moves to the continuation.
        const Child child = placeAggregatedChild(parent, open.node->depth, open.name);
        const Ticks callStart = open.statistics->callStart;
        child.statistics->startCall(callStart);
        open.statistics->startCall(CallStatistics::notRunning);
        timers.start(*child.node, callStart);
        // The children met again in the call so far stay under the old
        // timer, and ran in the call that goes on here.
        open.statistics->continueIn(static_cast<std::uint32_t>(timers.aggregatedBefore(timers.indexOf(*child.node)) -
                                                               timers.aggregatedBefore(timers.indexOf(*open.node))));
        open.statistics->lastChild = open.lastChild;
        open.statistics->lastChildStatistics = open.lastChildStatistics;
        parent.lastChild = child.node;
        parent.lastChildStatistics = child.statistics;
        // A context published for the timer still names the node its calls
        // began in, which holds the same path.
        open = {child.node, timers.name(*child.node), child.statistics, nullptr, nullptr, open.context};
        displacedDepth_ = i + 1 < openPath_.size() ? openPath_[i + 1].node->depth : notDisplaced;
    }
    displacedDepth_ = notDisplaced;
}

std::uint64_t ThreadTimers::context(ContextCard& card) noexcept
{
    if (openPath_.empty())
        return adopted_.context;
    OpenTimer& top = openPath_.back();
    if (top.context != 0 || top.node->depth == 0)
        return top.context; // the root names no context: its children are top-level timers
    const std::size_t position = openPath_.size() - 1;
    const unsigned slot = static_cast<unsigned>(position % ContextCard::slotCount);
    const ContextCard::Saved saved = card.saved(slot);
    if (saved.stamp != 0) {
        // An outer open timer's context: put back when this one stops.
        try {
            savedSlots_.push_back({position, saved});
        } catch (...) {
            return 0;
        }
    }
    const TimerStore::Index node = timers.indexOf(*top.node);
    top.context = card.publish(slot, std::uint64_t{node} << 32 | top.node->depth);
    return top.context;
}

void ThreadTimers::withdrawContext() noexcept
{
    const std::size_t position = openPath_.size() - 1;
    const unsigned slot = static_cast<unsigned>(position % ContextCard::slotCount);
    if (!savedSlots_.empty() && savedSlots_.back().position == position) {
        card_->restore(slot, savedSlots_.back().saved);
        savedSlots_.pop_back();
    } else {
        card_->restore(slot, {0, 0});
    }
}

int ThreadTimers::adopt(std::uint64_t context, std::uint64_t generation) noexcept
{
    if (!openPath_.empty() && openPath_.back().context == context && context != 0)
        return 0; // the thread's own innermost open timer
    if (ownTimersOpen())
        return 2;
    if (context == 0) {
        leaveAdoption();
        return 0;
    }
    const ContextCard* card = ContextCards::at(ContextCard::indexOf(context));
    ContextPlace place;
    if (card == nullptr || card == card_ || !card->read(context, generation, place)) {
        leaveAdoption();
        return 1;
    }
    if (rootHidden_ || openPath_.empty()) {
        adopted_ = {context, card, place};
    } else {
        // Only the root is open: it leaves the path, so that the outermost
        // timers are the adopted place's.
        hiddenRoot_ = openPath_.back();
        openPath_.pop_back();
        rootHidden_ = true;
        // What the thread starts in the adopted place comes after the root's
        // last child, whose subtree then takes no more timers: a start of
        // that child again must look it up and continue it.
        hiddenRoot_.lastChild = nullptr;
        hiddenRoot_.lastChildStatistics = nullptr;
        adopted_ = {context, card, place};
    }
    outermostDepth_ = place.depth + 1;
    outsideKey_ = std::uint64_t{place.card} << 32 | place.node;
    outside_.lastChild = nullptr;
    outside_.lastChildStatistics = nullptr;
    adopting_ = true;
    return 0;
}

void ThreadTimers::leaveAdoption() noexcept
{
    if (adopted_.context == 0)
        return;
    adopted_ = {};
    outermostDepth_ = 1;
    outsideKey_ = 0;
    outside_.lastChild = nullptr;
    outside_.lastChildStatistics = nullptr;
    if (rootHidden_) {
        // The path was left with the root's room.
        openPath_.push_back(hiddenRoot_);
        rootHidden_ = false;
    }
    // Still set while the tree's last entry names the adopted place.
    adopting_ = noted_.card != 0;
}

void ThreadTimers::forgetAdoption() noexcept
{
    adopted_ = {};
    noted_ = {};
    adopting_ = false;
    outermostDepth_ = 1;
    outsideKey_ = 0;
    rootHidden_ = false;
    hiddenRoot_ = {};
    std::vector<SavedSlot>().swap(savedSlots_);
}

ThreadTimers::OpenTimer& ThreadTimers::enterOutermost(OpenTimer& parent)
{
    // Only starts of outermost timers: under nothing, or under the root.
    if (parent.node != nullptr && parent.node->depth != 0)
        return parent;
    if (adopted_.context != 0 && !adopted_.card->holds(adopted_.context, generation))
        leaveAdoption(); // the adopted timer stopped, or its tree was cleared
    const ContextPlace anchor = adopted_.context != 0 ? adopted_.place : ContextPlace{};
    if (anchor.card != noted_.card || anchor.node != noted_.node) {
        timers.noteAdoption(anchor);
        noted_ = anchor;
    }
    adopting_ = adopted_.context != 0 || noted_.card != 0;
    return innermost();
}

} // namespace kel
