// The exported timing functions: each obtains the registry and calls one
// operation on it.
#include "KelTiming.h"
#include "TimingAnalysis.h"

using kel::TimingAnalysis;

namespace {

// The first start or stop of a registry's life creates it. Kept apart, so
// that every later call passes straight on to the registry without setting
// up a frame of its own.
[[gnu::noinline]] void startOnNewRegistry(const char* timerName)
{
    TimingAnalysis::instance().startTimer(timerName);
}

[[gnu::noinline]] void stopOnNewRegistry(const char* timerName)
{
    TimingAnalysis::instance().stopTimer(timerName);
}

} // namespace

extern "C" {

KEL_API void KEL_CALL KelStartTiming(void)
{
    TimingAnalysis::instance().enabled = true;
}

KEL_API void KEL_CALL KelStopTiming(void)
{
    TimingAnalysis::instance().enabled = false;
}

KEL_API void KEL_CALL KelStartTimer(const char* timerName)
{
    TimingAnalysis* registry = TimingAnalysis::existing();
    if (registry == nullptr) [[unlikely]]
        return startOnNewRegistry(timerName);
    registry->startTimer(timerName);
}

KEL_API void KEL_CALL KelStopTimer(const char* timerName)
{
    TimingAnalysis* registry = TimingAnalysis::existing();
    if (registry == nullptr) [[unlikely]]
        return stopOnNewRegistry(timerName);
    registry->stopTimer(timerName);
}

KEL_API double KEL_CALL KelGetElapsedTime(const char* timerName)
{
    return TimingAnalysis::instance().elapsedSeconds(timerName);
}

KEL_API void KEL_CALL KelClearTiming(void)
{
    TimingAnalysis::instance();
    TimingAnalysis::release();
}

} // extern "C"
