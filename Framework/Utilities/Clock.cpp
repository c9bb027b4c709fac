#include "Clock.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Platform.h"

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

bool chooseCounter(bool counterTrustworthy, const char* requested) noexcept
{
    return counterTrustworthy && (requested == nullptr || std::strcmp(requested, "steady") != 0);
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
}

TickScale currentTickScale() noexcept
{
    if (!ticksAreCounterReadings())
        return TickScale{};
    return TickScale::between(startPair, readPair(pairTries, 2 * startPairWidth).pair);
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
