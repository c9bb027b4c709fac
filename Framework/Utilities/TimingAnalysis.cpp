#include "TimingAnalysis.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kel {

TimingAnalysis* TimingAnalysis::current_ = nullptr;

namespace {

const char* checkedName(const char* name)
{
    if (name == nullptr)
        throw std::invalid_argument("null timer name");
    return name;
}

} // namespace

TimingAnalysis::TimingAnalysis()
    : timers_(rootName), openPath_{{&timers_.node(0), timers_.name(timers_.node(0))}}
{
}

void TimingAnalysis::create()
{
    startClock();
    current_ = new TimingAnalysis();
    if (std::getenv(enablingVariable) != nullptr)
        current_->enabled = true;
}

void TimingAnalysis::release() noexcept
{
    delete current_;
    current_ = nullptr;
}

void TimingAnalysis::openTimer(const char* name)
{
    // The clock is read first, so that the bookkeeping below overlaps with
    // the reading instead of holding it up.
    const double now = clockTicks();
    // The usual start, kept to a few instructions: a name started just
    // before, under an open timer, with room left on the path and in the
    // tree's newest block of nodes.
    if (name != nullptr && !openPath_.empty() && openPath_.size() != openPath_.capacity() &&
        timers_.repeatsNewest(name)) [[likely]] {
        timers_.addRepeat(openPath_.back().node->depth + 1, now);
        openPath_.push_back({&timers_.newest(), timers_.newestName()});
        return;
    }
    openTimerSlowly(name, now);
}

void TimingAnalysis::openTimerSlowly(const char* name, double now)
{
    checkedName(name);
    // Room on the path first, so that nothing can fail once the node is
    // added.
    if (openPath_.size() == openPath_.capacity()) [[unlikely]]
        growPath();
    // Once the root itself is stopped nothing is open; new timers then go
    // under the root again.
    const std::uint32_t depth = openPath_.empty() ? 1 : openPath_.back().node->depth + 1;
    timers_.addChildAt(depth, name, now);
    openPath_.push_back({&timers_.newest(), timers_.newestName()});
}

void TimingAnalysis::closeTimer(const char* name)
{
    checkedName(name);
    // The clock is read first, so that the check stays out of the timer's
    // own time; a refused stop changes nothing all the same.
    const double now = clockTicks();
    if (openPath_.empty() || !sameName(openPath_.back().name, name)) [[unlikely]]
        throw std::invalid_argument(name);
    openPath_.back().node->stopTicks = now;
    openPath_.pop_back();
}

void TimingAnalysis::growPath()
{
    openPath_.reserve(2 * openPath_.capacity() + 16);
}

double TimingAnalysis::elapsedSeconds(const char* name) const
{
    if (!enabled)
        return 0.0;
    const TimerTree::Index found = timers_.findByName(checkedName(name));
    return found == TimerTree::none ? 0.0 : timers_.node(found).elapsedSeconds();
}

} // namespace kel
