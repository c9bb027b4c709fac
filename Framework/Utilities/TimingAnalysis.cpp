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

TimingAnalysis::TimingAnalysis() : timers_(rootName), openTimers_{0} {}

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
    checkedName(name);
    if (openTimers_.size() == openTimers_.capacity())
        openTimers_.reserve(2 * openTimers_.capacity() + 16);
    // Once the root itself is stopped nothing is open; new timers then go
    // under the root again.
    const TimerTree::Index parent = openTimers_.empty() ? 0 : openTimers_.back();
    openTimers_.push_back(timers_.addChild(parent, name));
}

void TimingAnalysis::closeTimer(const char* name)
{
    checkedName(name);
    if (openTimers_.empty() || std::strcmp(timers_.name(timers_.node(openTimers_.back())), name) != 0)
        throw std::invalid_argument(name);
    timers_.node(openTimers_.back()).markStopped();
    openTimers_.pop_back();
}

double TimingAnalysis::elapsedSeconds(const char* name) const
{
    if (!enabled)
        return 0.0;
    const TimerTree::Index found = timers_.findByName(checkedName(name));
    return found == TimerTree::none ? 0.0 : timers_.node(found).elapsedSeconds();
}

} // namespace kel
