// The clock that stamps timers. Its ticks are 64-bit integers from one of two
// sources, chosen once per process when the clock first starts:
// - the processor's time-stamp counter, where it runs at a constant rate and
//   the operating system trusts it (platform::timeStampCounterIsTrustworthy):
//   a reading costs a few nanoseconds, a fraction of a steady-clock reading;
// - otherwise, or when KEL_TIMING_CLOCK=steady is in the environment, the
//   steady (monotonic wall) clock, in nanoseconds from an origin fixed at
//   each creation of the registry.
// Counter ticks become nanoseconds only when seconds are needed, through a
// TickScale measured against the steady clock over the run so far, so that
// no start-up waits to calibrate the counter.
#ifndef KELTIMING_CLOCK_H
#define KELTIMING_CLOCK_H

#include <atomic>
#include <cstdint>

#include "Clock/ClockSources.h"

namespace kel {

using Ticks = std::int64_t;

// Steady-clock ticks, and a TickScale's results, are nanoseconds.
inline constexpr Ticks ticksPerSecond = 1'000'000'000;
inline constexpr Ticks ticksPerMillisecond = ticksPerSecond / 1000;

// The environment variable that, set to "steady", keeps the counter unused.
inline constexpr const char* clockVariable = "KEL_TIMING_CLOCK";

// Readings of the counter and of the steady clock, taken together.
struct ClockPair {
    Ticks counter;
    std::int64_t steadyNanoseconds;
};

// Converts tick counts to nanoseconds with a 64-bit fixed-point factor: the
// identity for steady ticks, and for counter ticks the steady clock's
// nanoseconds per tick between two pairs of readings.
class TickScale {
public:
    constexpr TickScale() noexcept = default;

    // The rate from `from` to the later `to`. No tick count of a timer that
    // lies between them can be larger than theirs, so when either clock
    // stood still the rate does not matter, or is 0.
    static TickScale between(ClockPair from, ClockPair to) noexcept;

    // Nanoseconds of `ticks` >= 0, rounded to the nearest.
    std::int64_t nanoseconds(Ticks ticks) const noexcept
    {
        // Steady ticks skip the multiplication, which every line of a
        // report would otherwise pay.
        if (shift_ == 0)
            return ticks;
        const Wide product = Wide{static_cast<std::uint64_t>(ticks)} * factor_;
        return static_cast<std::int64_t>((product + (Wide{1} << (shift_ - 1))) >> shift_);
    }

private:
    __extension__ using Wide = unsigned __int128;

    constexpr TickScale(std::uint64_t factor, unsigned shift) noexcept : factor_(factor), shift_(shift) {}

    // Nanoseconds per tick times 2^shift_, with shift_ as large as lets the
    // factor fit, so that even a run of years converts to the nanosecond;
    // the identity is the one scale with a shift of 0.
    std::uint64_t factor_ = 1;
    unsigned shift_ = 0;
};

// Whether timers should take counter readings: only where the counter can
// be trusted, and not when `requested` (the value of KEL_TIMING_CLOCK, or
// null) is "steady".
bool chooseCounter(bool counterTrustworthy, const char* requested) noexcept;

// The registry's clock: its source, the origin of its steady ticks and the
// scale that turns its ticks into nanoseconds. The source is chosen at the
// first start and kept for the process; every start (each creation of the
// registry) fixes the origin and takes the readings that later conversions
// start from. start() and scale() are called under the registry's lock;
// read() by any thread, after the start that created the registry.
class Clock {
public:
    constexpr Clock() noexcept = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    void start() noexcept;

    // A 64-bit count of nanoseconds wraps after 292 years.
    Ticks read() const noexcept
    {
        if (readsCounter_.load(std::memory_order_relaxed)) [[likely]]
            return clockSources::counter();
        return clockSources::steadyNanoseconds() - originNanoseconds_.load(std::memory_order_relaxed);
    }

    // The scale of the ticks read since the last start, from a pair of
    // readings taken now: the identity for nanoseconds, the rate over the
    // whole run so far for counter ticks.
    TickScale scale() noexcept;

private:
    bool chosen_ = false;
    bool counterChosen_ = false; // the process's choice
    // Whether this registry's ticks are the counter's, and the origin of
    // steady ones. Threads of the registry before may still read them while
    // a new one starts: their readings are discarded with their timers.
    std::atomic<bool> readsCounter_{false};
    std::atomic<std::int64_t> originNanoseconds_{0};
    // The first pair of readings since the start, and the narrowest bracket
    // found then, in counter ticks.
    ClockPair startPair_{};
    Ticks startPairWidth_ = 0;
    // The scale measured last, and the counter's reading then.
    TickScale lastScale_{};
    Ticks lastScaleAt_ = 0;
    bool haveLastScale_ = false;
};

// Seconds of a count of nanoseconds, as a double.
inline double tickSeconds(std::int64_t nanoseconds) noexcept
{
    return static_cast<double>(nanoseconds) / static_cast<double>(ticksPerSecond);
}

} // namespace kel

#endif
