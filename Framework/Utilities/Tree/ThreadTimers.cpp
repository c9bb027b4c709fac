#include "Tree/ThreadTimers.h"

#include <algorithm>

namespace kel {

void ThreadTimers::openAggregated(const char* name, const Clock& clock)
{
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    if (openPath_.size() == openPath_.capacity()) [[unlikely]]
        growPath();
    OpenTimer* outer = &innermost();
    if (adopting_) [[unlikely]]
        outer = &enterOutermost(*outer);
    OpenTimer& parent = *outer;
    Timer* child = parent.lastChild;
    CallStatistics* statistics = parent.lastChildStatistics;
    // A loop starts the child added last again and again.
    if (statistics == nullptr || !sameName(timers.name(*child), name)) {
        const auto found = children_.find(keyOf(parent, name));
        if (found == children_.end())
            return addAggregated(name, clock);
        child = found->second.node;
        statistics = found->second.statistics;
        // Not the child added last: a later sibling follows its subtree.
        if (displacedDepth_ == notDisplaced)
            displacedDepth_ = child->depth;
    }
    openPath_.push_back({child, timers.name(*child), statistics, statistics->lastChild,
                         statistics->lastChildStatistics, 0});
    statistics->startCall(lastReading(clock));
}

void ThreadTimers::addAggregated(const char* name, const Clock& clock)
{
    if (displacedDepth_ != notDisplaced)
        continuePath();
    OpenTimer& parent = innermost();
    // The index's entry first: its key points to the stored name, which is
    // filled in once the node has it.
    const auto entry = children_.try_emplace(keyOf(parent, name), Child{nullptr, nullptr}).first;
    CallStatistics* statistics = nullptr;
    Timer* timer = nullptr;
    try {
        timer = &timers.placeAggregated(depthBelow(parent), name, statistics);
    } catch (...) {
        children_.erase(entry);
        throw;
    }
    // Rekeyed by the stored name, which outlives the caller's string; put
    // back where it was, it needs no room the index has not got.
    auto node = children_.extract(entry);
    node.key().name = timers.newestName();
    node.mapped() = {timer, statistics};
    children_.insert(std::move(node));
    parent.lastChild = timer;
    parent.lastChildStatistics = statistics;
    openPath_.push_back({timer, timers.newestName(), statistics, nullptr, nullptr, 0});
    const Ticks now = lastReading(clock);
    statistics->startCall(now);
    timers.start(*timer, now);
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
        // The index's entry first (the outermost one exists and moves to the
        // continuation), so that nothing can fail once the node is placed.
        const auto [entry, added] = children_.try_emplace(keyOf(parent, open.name), Child{nullptr, nullptr});
        CallStatistics* statistics = nullptr;
        Timer* placed = nullptr;
        try {
            placed = &timers.placeAggregated(open.node->depth, open.name, statistics);
        } catch (...) {
            if (added)
                children_.erase(entry);
            throw;
        }
        Timer& timer = *placed;
        const Ticks callStart = open.statistics->callStart;
        statistics->startCall(callStart);
        open.statistics->startCall(CallStatistics::notRunning);
        timers.start(timer, callStart);
        open.statistics->lastChild = open.lastChild;
        open.statistics->lastChildStatistics = open.lastChildStatistics;
        entry->second = {&timer, statistics};
        parent.lastChild = &timer;
        parent.lastChildStatistics = statistics;
        // A context published for the timer still names the node its calls
        // began in, which holds the same path.
        open = {&timer, timers.name(timer), statistics, nullptr, nullptr, open.context};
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
