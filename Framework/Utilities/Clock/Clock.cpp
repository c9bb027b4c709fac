#include "Clock/Clock.h"

#include <bit>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "Platform/CounterTrust.h"

namespace kel {

TickSource tickSourceForTesting = nullptr;
TickSource steadySourceForTesting = nullptr;
bool clockUsesCounter = false;
std::int64_t clockOriginNanoseconds = 0;

namespace {

bool clockChosen = false;
// Both of these are written by startClock() and read by currentTickScale(),
// under the registry's lock.
ClockPair startPair{};
Ticks startPairWidth = 0; // the narrowest bracket found then, in counter ticks
// The scale measured last, and the counter's reading then.
TickScale lastScale{};
Ticks lastScaleAt = 0;
bool haveLastScale = false;

bool ticksAreCounterReadings() noexcept
{
    return tickSourceForTesting != nullptr ? steadySourceForTesting != nullptr : clockUsesCounter;
}

struct BracketedPair {
    ClockPair pair;
    Ticks width;
};

// The steady clock's reading lies between the counter readings around it,
// so the middle of the bracket stands for the counter at that moment, to
// within half the bracket. An interrupt or a preemption widens a bracket;
// of up to `tries` tries the narrowest counts, and no more are taken once
// one is as narrow as `enough`.
BracketedPair readPair(int tries, Ticks enough) noexcept
{
    if (tickSourceForTesting != nullptr) // driven counter ticks: both sources are set
        return {{tickSourceForTesting(), steadySourceForTesting()}, 0};
    BracketedPair best{{}, std::numeric_limits<Ticks>::max()};
    for (int i = 0; i < tries && best.width > enough; ++i) {
        const Ticks before = readTimeStampCounterInOrder();
        const std::int64_t steady = steadyNanoseconds();
        const Ticks after = readTimeStampCounterInOrder();
        if (after - before < best.width)
            best = {{before + (after - before) / 2, steady}, after - before};
    }
    return best;
}

constexpr int pairTries = 8;

} // namespace

// "steady" in any case, with any spaces and tabs around it, as a value
// typed into a job script or a shell often has. ASCII only: the locale
// must not decide which clock times a run.
bool chooseCounter(bool counterTrustworthy, const char* requested) noexcept
{
    if (!counterTrustworthy)
        return false;
    if (requested == nullptr)
        return true;
    std::string_view value(requested);
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && isBlank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && isBlank(value.back()))
        value.remove_suffix(1);
    constexpr std::string_view steady = "steady";
    if (value.size() != steady.size())
        return true;
    for (std::size_t i = 0; i < steady.size(); ++i) {
        const char c = value[i] >= 'A' && value[i] <= 'Z' ? static_cast<char>(value[i] - 'A' + 'a') : value[i];
        if (c != steady[i])
            return true;
    }
    return false;
}

void startClock() noexcept
{
    if (!clockChosen) {
        clockUsesCounter = chooseCounter(platform::timeStampCounterIsTrustworthy(), std::getenv(clockVariable));
        clockOriginNanoseconds = steadyNanoseconds();
        clockChosen = true;
    }
    if (ticksAreCounterReadings()) {
        const BracketedPair start = readPair(pairTries, 0);
        startPair = start.pair;
        startPairWidth = start.width;
    }
    haveLastScale = false;
}

TickScale currentTickScale() noexcept
{
    if (!ticksAreCounterReadings())
        return TickScale{};
    // The last scale serves until the run has grown by a 1/1024 part since
    // it was measured: queries and reports close together then convert
    // alike (two queries of one stopped timer give the same seconds), and a
    // rate over a run 0.1 % shorter is as exact.
    const Ticks now = clockTicks();
    const Ticks measuredRun = lastScaleAt - startPair.counter;
    if (haveLastScale && now >= lastScaleAt && now - startPair.counter <= measuredRun + measuredRun / 1024)
        return lastScale;
    const ClockPair pair = readPair(pairTries, 2 * startPairWidth).pair;
    lastScale = TickScale::between(startPair, pair);
    lastScaleAt = pair.counter;
    haveLastScale = true;
    return lastScale;
}

TickScale TickScale::between(ClockPair from, ClockPair to) noexcept
{
    const Ticks ticks = to.counter - from.counter;
    const std::int64_t nanoseconds = to.steadyNanoseconds - from.steadyNanoseconds;
    if (ticks <= 0)
        return TickScale{};
    if (nanoseconds <= 0)
        return TickScale{0, 1};
    // factor < 2^64 because nanoseconds / ticks < 2^width.
    const auto width = static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(nanoseconds / ticks)));
    const unsigned shift = 64 - width;
    const Wide factor = (Wide{static_cast<std::uint64_t>(nanoseconds)} << shift) / static_cast<std::uint64_t>(ticks);
    return TickScale{static_cast<std::uint64_t>(factor), shift};
}

} // namespace kel
