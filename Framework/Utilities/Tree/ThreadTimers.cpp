#include "Tree/ThreadTimers.h"

#include <algorithm>

namespace kel {

void ThreadTimers::openAggregated(const char* name, const Clock& clock)
{
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    if (openPath_.size() == openPath_.capacity()) [[unlikely]]
        growPath();
    OpenTimer& parent = innermost();
    Timer* child = parent.lastChild;
    CallStatistics* statistics = parent.lastChildStatistics;
    // A loop starts the child added last again and again.
    if (statistics == nullptr || !sameName(timers.name(*child), name)) {
        const auto found = children_.find({parent.node, name});
        if (found == children_.end())
            return addAggregated(name, clock);
        child = found->second.node;
        statistics = found->second.statistics;
        // Not the child added last: a later sibling follows its subtree.
        if (displacedDepth_ == notDisplaced)
            displacedDepth_ = child->depth;
    }
    openPath_.push_back({child, timers.name(*child), statistics, statistics->lastChild,
                         statistics->lastChildStatistics});
    statistics->startCall(lastReading(clock));
}

void ThreadTimers::addAggregated(const char* name, const Clock& clock)
{
    if (displacedDepth_ != notDisplaced)
        continuePath();
    OpenTimer& parent = innermost();
    // The index's entry first: its key points to the stored name, which is
    // filled in once the node has it.
    const auto entry = children_.try_emplace({parent.node, name}, Child{nullptr, nullptr}).first;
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
    openPath_.push_back({timer, timers.newestName(), statistics, nullptr, nullptr});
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
        const auto [entry, added] = children_.try_emplace({parent.node, open.name}, Child{nullptr, nullptr});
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
        open = {&timer, timers.name(timer), statistics, nullptr, nullptr};
        displacedDepth_ = i + 1 < openPath_.size() ? openPath_[i + 1].node->depth : notDisplaced;
    }
    displacedDepth_ = notDisplaced;
}

} // namespace kel
