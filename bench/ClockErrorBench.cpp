// How far the library's clock, converted to nanoseconds as for a query or a
// report, is from the steady clock over the same stretch, with the source
// chosen as for any host (the time-stamp counter where it is trusted).
// Links the library's code statically to reach the clock itself: through
// the exported functions, the calls' own cost would hide the error.
// Not a timing: the figures are the counters median_ns, p99_ns and error_ns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Clock/Clock.h"

namespace {

// Each iteration starts the clock, as a registry's creation does, so that
// the rate which converts counter ticks comes from the stretch alone: the
// hardest case. It reads the clock at both ends of a busy-wait of range(0)
// microseconds, each reading between two steady readings, and converts the
// difference as a query does. The stretch between the brackets' middles
// may differ from it by half the two brackets: median_ns and p99_ns are the
// median and 99th percentile of the difference, error_ns the most by which
// one went beyond its brackets.
void ConversionError(benchmark::State& state)
{
    const std::int64_t wait = state.range(0) * 1'000;
    std::vector<double> differences;
    double worstError = 0;
    kel::Clock clock;
    for (auto _ : state) {
        clock.start();
        const std::int64_t beforeStart = kel::steadyClockNanoseconds();
        const kel::Ticks start = clock.read();
        const std::int64_t afterStart = kel::steadyClockNanoseconds();
        while (kel::steadyClockNanoseconds() - afterStart < wait) {
        }
        const std::int64_t beforeStop = kel::steadyClockNanoseconds();
        const kel::Ticks stop = clock.read();
        const std::int64_t afterStop = kel::steadyClockNanoseconds();
        const std::int64_t measured = clock.scale().nanoseconds(stop - start);
        const double expected = static_cast<double>((beforeStop + afterStop) - (beforeStart + afterStart)) / 2;
        const double halfBrackets = static_cast<double>((afterStart - beforeStart) + (afterStop - beforeStop)) / 2;
        const double difference = std::fabs(static_cast<double>(measured) - expected);
        differences.push_back(difference);
        worstError = std::max(worstError, difference - halfBrackets);
    }
    std::sort(differences.begin(), differences.end());
    state.counters["error_ns"] = worstError;
    const auto percentile = [&](std::size_t p) { return differences[(differences.size() - 1) * p / 100]; };
    state.counters["median_ns"] = percentile(50);
    state.counters["p99_ns"] = percentile(99);
}
BENCHMARK(ConversionError)->Arg(1)->Arg(300)->Arg(1'000)->Iterations(1'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ConversionError)->Arg(50'000)->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
