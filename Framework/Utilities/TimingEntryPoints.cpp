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
    TimingAnalysis& registry = TimingAnalysis::instance();
    if (!registry.enabled())
        return;
    if (fileName == nullptr)
        throw std::invalid_argument("null file name");
    if (title == nullptr)
        throw std::invalid_argument("null title");
    registry.writeReport({fileName, title, clearAfterReport != 0});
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
    TimingAnalysis& registry = TimingAnalysis::instance();
    if (!registry.enabled())
        return;
    if (fileName == nullptr)
        throw std::invalid_argument("null file name");
    if (title == nullptr)
        throw std::invalid_argument("null title");
    registry.writeSummary({fileName, title, clearAfterReport != 0});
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

} // extern "C"

namespace {

// A name given by its length, NUL-terminated for the registry: on the stack
// for the names hosts use, on the heap beyond that.
class TerminatedName {
public:
    TerminatedName(const char* name, std::size_t length)
    {
        if (length < sizeof(buffer_)) {
            std::memcpy(buffer_, name, length);
            buffer_[length] = '\0';
            text_ = buffer_;
        } else {
            long_.assign(name, length);
            text_ = long_.c_str();
        }
    }
    TerminatedName(const TerminatedName&) = delete;
    TerminatedName& operator=(const TerminatedName&) = delete;

    const char* text() const noexcept { return text_; }

private:
    char buffer_[256];
    std::string long_;
    const char* text_;
};

bool holdsNul(const char* name, std::size_t length) noexcept
{
    return std::memchr(name, '\0', length) != nullptr;
}

} // namespace

extern "C" {

[[gnu::aligned(64)]] KEL_API void KEL_CALL KelStartTimerN(const char* timerName, size_t length)
KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis& registry = TimingAnalysis::registry();
    if (timerName == nullptr)
        return registry.startTimer(nullptr);
    if (holdsNul(timerName, length)) [[unlikely]] {
        // Refused only while on, as a null name is.
        if (TimingAnalysis::instance().enabled())
            throw std::invalid_argument("timer name holds a NUL");
        return;
    }
    const TerminatedName name(timerName, length);
    registry.startTimer(name.text());
}
KEL_HOST_EXCEPTIONS_CATCH

[[gnu::aligned(64)]] KEL_API int KEL_CALL KelTryStopTimerN(const char* timerName, size_t length)
{
    if (timerName == nullptr)
        return KelTryStopTimer(nullptr);
    try {
        if (holdsNul(timerName, length)) [[unlikely]]
            return TimingAnalysis::instance().enabled() ? KEL_STOP_NUL_IN_NAME : KEL_STOP_OK;
        const TerminatedName name(timerName, length);
        return KelTryStopTimer(name.text());
    } catch (...) {
        // std::bad_alloc, from the registry's creation or a long name's copy.
        return KEL_STOP_OUT_OF_MEMORY;
    }
}

} // extern "C"
