#include "Clock/Clock.h"

#include <bit>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace kel {

namespace {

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
    BracketedPair best{{}, std::numeric_limits<Ticks>::max()};
    for (int i = 0; i < tries && best.width > enough; ++i) {
        const Ticks before = clockSources::counterInOrder();
        const std::int64_t steady = clockSources::steadyNanoseconds();
        const Ticks after = clockSources::counterInOrder();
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

void Clock::start() noexcept
{
    if (!chosen_) {
        counterChosen_ = chooseCounter(clockSources::counterTrusted(), std::getenv(clockVariable));
        chosen_ = true;
    }
    const bool readsCounter = clockSources::readsCounter(counterChosen_);
    readsCounter_.store(readsCounter, std::memory_order_relaxed);
    originNanoseconds_.store(clockSources::steadyNanoseconds(), std::memory_order_relaxed);
    if (readsCounter) {
        const BracketedPair start = readPair(pairTries, 0);
        startPair_ = start.pair;
        startPairWidth_ = start.width;
    }
    haveLastScale_ = false;
}

TickScale Clock::scale() noexcept
{
    if (!readsCounter_.load(std::memory_order_relaxed))
        return TickScale{};
    // The last scale serves until the run has grown by a 1/1024 part since
    // it was measured: queries and reports close together then convert
    // alike (two queries of one stopped timer give the same seconds), and a
    // rate over a run 0.1 % shorter is as exact.
    const Ticks now = read();
    const Ticks measuredRun = lastScaleAt_ - startPair_.counter;
    if (haveLastScale_ && now >= lastScaleAt_ && now - startPair_.counter <= measuredRun + measuredRun / 1024)
        return lastScale_;
    const ClockPair pair = readPair(pairTries, 2 * startPairWidth_).pair;
    lastScale_ = TickScale::between(startPair_, pair);
    lastScaleAt_ = pair.counter;
    haveLastScale_ = true;
    return lastScale_;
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
