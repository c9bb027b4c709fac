// The exported functions: each obtains the registry and calls one operation
// on it.
#include <cstring>
#include <stdexcept>
#include <string>

#include "ElapsedTimeReport.h"
#include "KelTiming.h"
#include "Platform.h"
#include "TimingAnalysis.h"

using kel::TimingAnalysis;

namespace {

// Either report, with the checks of its arguments that come only while
// timing is on.
void report(void (TimingAnalysis::*write)(const kel::ReportRequest&), const char* fileName, const char* title,
            int clearAfterReport)
{
    TimingAnalysis& registry = TimingAnalysis::instance();
    if (!registry.enabled())
        return;
    if (fileName == nullptr)
        throw std::invalid_argument("null file name");
    if (title == nullptr)
        throw std::invalid_argument("null title");
    (registry.*write)({fileName, title, clearAfterReport != 0});
}

} // namespace

extern "C" {

KEL_API void KEL_CALL KelStartTiming(void) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::instance().switchTiming(true);
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API void KEL_CALL KelStopTiming(void) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::instance().switchTiming(false);
}
KEL_HOST_EXCEPTIONS_CATCH

// A start or stop creates the registry itself when there is none, so that
// while timing is off it costs one load and one test. Each starts a cache
// line: placed across one by the linker, a pair with timing off cost 6.5 ns
// instead of 5.9.
[[gnu::aligned(64)]] KEL_API void KEL_CALL KelStartTimer(const char* timerName) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::registry().startTimer(timerName);
}
KEL_HOST_EXCEPTIONS_CATCH

[[gnu::aligned(64)]] KEL_API void KEL_CALL KelStopTimer(const char* timerName) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::registry().stopTimer(timerName);
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API double KEL_CALL KelGetElapsedTime(const char* timerName) KEL_HOST_EXCEPTIONS_TRY
{
    return TimingAnalysis::instance().elapsedSeconds(timerName);
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API void KEL_CALL KelClearTiming(void) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::release();
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API void KEL_CALL KelReportElapsedTime(const char* fileName, const char* title, int clearAfterReport)
KEL_HOST_EXCEPTIONS_TRY
{
    report(&TimingAnalysis::writeReport, fileName, title, clearAfterReport);
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API void KEL_CALL KelAggregateTiming(int on) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::instance().aggregateTiming(on != 0);
}
KEL_HOST_EXCEPTIONS_CATCH

KEL_API void KEL_CALL KelReportTimingSummary(const char* fileName, const char* title, int clearAfterReport)
KEL_HOST_EXCEPTIONS_TRY
{
    report(&TimingAnalysis::writeSummary, fileName, title, clearAfterReport);
}
KEL_HOST_EXCEPTIONS_CATCH

// Never raises, on any platform: the refusals a host cannot catch become
// return codes, so no host exception handling is involved. Starts a cache
// line as the stop does, for scope timers that stop through it.
[[gnu::aligned(64)]] KEL_API int KEL_CALL KelTryStopTimer(const char* timerName)
{
    try {
        TimingAnalysis::registry().stopTimer(timerName);
        return KEL_STOP_OK;
    } catch (const std::invalid_argument&) {
        // The stop changed nothing, so the path it refused is still there to
        // tell the two kinds of refusal apart.
        if (timerName == nullptr)
            return KEL_STOP_NULL_NAME;
        return TimingAnalysis::registry().innermostName() == nullptr ? KEL_STOP_NOTHING_OPEN
                                                                     : KEL_STOP_WRONG_NAME;
    } catch (...) {
        // std::bad_alloc, the only other failure of a stop.
        return KEL_STOP_OUT_OF_MEMORY;
    }
}

KEL_API const char* KEL_CALL KelInnermostTimer(void)
{
    try {
        return TimingAnalysis::instance().innermostName();
    } catch (...) {
        // std::bad_alloc from creating the registry: nothing is open.
        return nullptr;
    }
}

// Never raises: its callers are libraries of other languages' or other
// runtimes', which merge the data of several processes.
KEL_API size_t KEL_CALL KelGetTimingSummaryData(char* buffer, size_t bufferSize)
{
    try {
        const std::string data = TimingAnalysis::instance().summaryData();
        if (buffer != nullptr && !data.empty() && data.size() <= bufferSize)
            std::memcpy(buffer, data.data(), data.size());
        return data.size();
    } catch (...) {
        return static_cast<size_t>(-1);
    }
}

} // extern "C"
