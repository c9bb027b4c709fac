// The exported timing functions: each obtains the registry and calls one
// operation on it.
#include "KelTiming.h"
#include "TimingAnalysis.h"

using kel::TimingAnalysis;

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
    TimingAnalysis::instance().startTimer(timerName);
}

KEL_API void KEL_CALL KelStopTimer(const char* timerName)
{
    TimingAnalysis::instance().stopTimer(timerName);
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
