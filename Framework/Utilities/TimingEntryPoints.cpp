// The exported functions: each obtains the registry and calls one operation
// on it.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "KelTiming.h"
#include "Platform/HostExceptions.h"
#include "Report/ReportRequest.h"
#include "TimingAnalysis.h"

using kel::TimingAnalysis;

namespace {

// The code of a stop's outcome, for the functions that never raise.
int stopCode(kel::StopStatus status) noexcept
{
    switch (status) {
    case kel::StopStatus::stopped:
        return KEL_STOP_OK;
    case kel::StopStatus::wrongName:
        return KEL_STOP_WRONG_NAME;
    case kel::StopStatus::nothingOpen:
        return KEL_STOP_NOTHING_OPEN;
    case kel::StopStatus::nullName:
        return KEL_STOP_NULL_NAME;
    }
    return KEL_STOP_WRONG_NAME;
}

// The exception of a refused stop, for the functions that raise.
[[noreturn, gnu::cold, gnu::noinline]] void refuseStop(kel::StopStatus status, const char* timerName)
{
    if (status == kel::StopStatus::nullName)
        throw std::invalid_argument("null timer name");
    throw std::invalid_argument(timerName);
}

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
// line, so that the linker never places one across two, which costs a pair
// with timing off.
[[gnu::aligned(64)]] KEL_API void KEL_CALL KelStartTimer(const char* timerName) KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis::registry().startTimer(timerName);
}
KEL_HOST_EXCEPTIONS_CATCH

[[gnu::aligned(64)]] KEL_API void KEL_CALL KelStopTimer(const char* timerName) KEL_HOST_EXCEPTIONS_TRY
{
    const kel::StopStatus status = TimingAnalysis::registry().stopTimer(timerName);
    if (status != kel::StopStatus::stopped) [[unlikely]]
        refuseStop(status, timerName);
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

KEL_API void KEL_CALL KelReportTimingTrace(const char* fileName, int clearAfterReport) KEL_HOST_EXCEPTIONS_TRY
{
    // A trace has no title; the empty one passes the check of titles.
    report(&TimingAnalysis::writeTrace, fileName, "", clearAfterReport);
}
KEL_HOST_EXCEPTIONS_CATCH

// Never raises, on any platform: the refusals a host cannot catch become
// return codes, so no host exception handling is involved. Starts a cache
// line as the stop does, for scope timers that stop through it.
[[gnu::aligned(64)]] KEL_API int KEL_CALL KelTryStopTimer(const char* timerName)
{
    try {
        return stopCode(TimingAnalysis::registry().stopTimer(timerName));
    } catch (...) {
        // std::bad_alloc, the only failure a stop raises.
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

// Neither raises, on any platform: a parallel region's threads call them.
KEL_API KelTimingContext KEL_CALL KelGetTimingContext(void)
{
    return TimingAnalysis::registry().timingContext();
}

KEL_API int KEL_CALL KelAdoptTimingContext(KelTimingContext context)
{
    return TimingAnalysis::registry().adoptTimingContext(context);
}

} // extern "C"

namespace {

// A name given by its length, NUL-terminated for the registry: copied onto
// the stack for the names hosts use, onto the heap beyond that. A short name
// is copied and checked for a NUL a word at a time, its last bytes in
// overlapping pieces, so that it costs a few loads and stores rather than a
// loop over its bytes or two calls of the C library. A length that no name
// can have fails as a name too long for memory does, before any of it is
// read: its copy could not be allocated, and its length + 1 may wrap.
class TerminatedName {
public:
    // The names of one thread's timers share the 8 GiB that a tree's name
    // store addresses, so a longer one could never be stored.
    static constexpr std::uint64_t longestName = (std::uint64_t{1} << 33) - 1;

    // Names shorter than this are copied onto the stack.
    static constexpr std::size_t onStack = 256 - sizeof(std::uint64_t);

    [[gnu::always_inline]] TerminatedName(const char* name, std::size_t length)
    {
        if (length < onStack) [[likely]] {
            copyShort(name, length);
            text_ = buffer_;
        } else {
            copyLong(name, length);
        }
    }
    TerminatedName(const TerminatedName&) = delete;
    TerminatedName& operator=(const TerminatedName&) = delete;

    const char* text() const noexcept { return text_; }
    bool holdsNul() const noexcept { return holdsNul_; }

private:
    using Word = std::uint64_t;
    static constexpr Word lowBits = 0x0101010101010101, highBits = 0x8080808080808080;

    [[gnu::always_inline]] void copyShort(const char* name, std::size_t length) noexcept
    {
        Word nulBytes = 0; // the high bit of each zero byte seen
        std::size_t done = 0;
        for (; done + sizeof(Word) <= length; done += sizeof(Word)) {
            const Word word = load<Word>(name + done);
            nulBytes |= zeroBytes(word);
            std::memcpy(buffer_ + done, &word, sizeof(Word));
        }
        // The rest, fewer bytes than a word, goes into one word with the NUL
        // after it, read without reaching past the name (which could end a
        // page): as the end of the name's last word, or in two overlapping
        // pieces.
        const std::size_t rest = length - done;
        Word word = 0;
        if constexpr (std::endian::native == std::endian::little) {
            if (rest > 0 && length >= sizeof(Word))
                word = load<Word>(name + length - sizeof(Word)) >> (8 * (sizeof(Word) - rest));
            else if (rest >= 4)
                word = load<std::uint32_t>(name) | Word{load<std::uint32_t>(name + rest - 4)} << (8 * (rest - 4));
            else if (rest >= 2)
                word = load<std::uint16_t>(name) | Word{load<std::uint16_t>(name + rest - 2)} << (8 * (rest - 2));
            else if (rest == 1)
                word = static_cast<unsigned char>(name[0]);
            nulBytes |= zeroBytes(word) & ((Word{1} << (8 * rest)) - 1);
        } else {
            for (std::size_t i = 0; i < rest; ++i) {
                const auto byte = static_cast<unsigned char>(name[done + i]);
                nulBytes |= byte == 0;
                word |= Word{byte} << (8 * (sizeof(Word) - 1 - i));
            }
        }
        std::memcpy(buffer_ + done, &word, sizeof(Word));
        holdsNul_ = nulBytes != 0;
    }

    template <typename T>
    static T load(const char* bytes) noexcept
    {
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    // The high bit of each zero byte of word, and perhaps of bytes above a
    // zero byte, which is enough to tell whether there is one.
    static Word zeroBytes(Word word) noexcept { return (word - lowBits) & ~word & highBits; }

    [[gnu::noinline]] void copyLong(const char* name, std::size_t length)
    {
        if (length > longestName)
            throw std::bad_alloc();
        long_.reset(new char[length + 1]); // not zeroed, which would cost another pass
        std::memcpy(long_.get(), name, length);
        long_[length] = '\0';
        text_ = long_.get();
        holdsNul_ = std::memchr(name, '\0', length) != nullptr;
    }

    char buffer_[onStack + sizeof(Word)];
    std::unique_ptr<char[]> long_;
    const char* text_;
    bool holdsNul_;
};

// Whether `stored`, a NUL-terminated name, is the `length` bytes at `name`:
// compared in place, reading no byte of `stored` past its NUL (memchr stops
// at the first it finds).
bool storedNameIs(const char* stored, const char* name, std::size_t length) noexcept
{
    return std::memchr(stored, '\0', length + 1) == stored + length && std::memcmp(stored, name, length) == 0;
}

// Whether timing is on, the registry created first when there is none.
bool timingOn(TimingAnalysis& registry)
{
    return registry.enabled() || TimingAnalysis::instance().enabled();
}

} // namespace

extern "C" {

// While timing is off neither looks at the name, as KelStartTimer and
// KelTryStopTimer do not.
[[gnu::aligned(64)]] KEL_API void KEL_CALL KelStartTimerN(const char* timerName, size_t length)
KEL_HOST_EXCEPTIONS_TRY
{
    TimingAnalysis& registry = TimingAnalysis::registry();
    if (!timingOn(registry))
        return;
    if (timerName == nullptr)
        return registry.startTimer(nullptr);
    if (length >= TerminatedName::onStack && length <= TerminatedName::longestName) [[unlikely]] {
        // A long name that the thread started last (a loop starts one name
        // again and again) starts by its stored copy, without another.
        const char* newest = registry.newestName();
        if (newest != nullptr && storedNameIs(newest, timerName, length))
            return registry.startTimerByStoredName(newest);
    }
    const TerminatedName name(timerName, length);
    if (name.holdsNul()) [[unlikely]]
        throw std::invalid_argument("timer name holds a NUL");
    registry.startTimer(name.text());
}
KEL_HOST_EXCEPTIONS_CATCH

[[gnu::aligned(64)]] KEL_API int KEL_CALL KelTryStopTimerN(const char* timerName, size_t length)
{
    TimingAnalysis& registry = TimingAnalysis::registry();
    try {
        if (!timingOn(registry))
            return KEL_STOP_OK;
        if (timerName == nullptr)
            return KEL_STOP_NULL_NAME;
        // Read before the name is compared or copied, which takes long for a
        // long name, so that neither is in the timer's time.
        const kel::Ticks now = registry.clockReading();
        if (length >= TerminatedName::onStack && length <= TerminatedName::longestName) [[unlikely]] {
            // A long name that is the innermost open timer's stops by that
            // timer's own stored name, without a copy.
            const char* open = registry.innermostName();
            if (open != nullptr && storedNameIs(open, timerName, length))
                return stopCode(registry.stopTimerAt(open, now));
        }
        // Every other stop, and every refusal, compares a terminated copy.
        const TerminatedName name(timerName, length);
        if (name.holdsNul()) [[unlikely]]
            return KEL_STOP_NUL_IN_NAME;
        return stopCode(registry.stopTimerAt(name.text(), now));
    } catch (...) {
        // std::bad_alloc, from the registry's creation or a long name's copy
        // (or a length no name can have).
        return KEL_STOP_OUT_OF_MEMORY;
    }
}

} // extern "C"
