// The exported timing functions: each obtains the registry and calls one
// operation on it.
#include "KelTiming.h"
#include "Platform.h"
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

KEL_API void KEL_CALL KelStartTiming(void) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::instance().enabled = true;
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API void KEL_CALL KelStopTiming(void) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::instance().enabled = false;
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API void KEL_CALL KelStartTimer(const char* timerName) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis* registry = TimingAnalysis::existing();
    if (registry == nullptr) [[unlikely]]
        return startOnNewRegistry(timerName);
    registry->startTimer(timerName);
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API void KEL_CALL KelStopTimer(const char* timerName) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis* registry = TimingAnalysis::existing();
    if (registry == nullptr) [[unlikely]]
        return stopOnNewRegistry(timerName);
    registry->stopTimer(timerName);
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API double KEL_CALL KelGetElapsedTime(const char* timerName) KEL_HOST_EXCEPTIONS_TRY
{
    return TimingAnalysis::instance().elapsedSeconds(timerName);
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API void KEL_CALL KelClearTiming(void) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::instance();
    TimingAnalysis::release();
}
KEL_HOST_EXCEPTIONS_CATCH

} // extern "C"
