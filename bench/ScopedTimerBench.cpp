// What a scope timer of KelTiming.hpp costs while timing is switched off,
// beside the bare pair of C calls it makes, for a name of 32 characters: the
// scope timer should add next to nothing to the pair (a ratio near 1; the
// target is within 1.5). Measured in one run, as ratios: the machine is
// shared and noisy.
#include <benchmark/benchmark.h>

#include <string>

#include "KelTiming.hpp"

namespace {

// 32 characters: over what std::string keeps without allocating.
const char* const name32 = "Assemble the stiffness matrix 32";

// Timing off, with a registry, as a host runs when it times nothing.
void switchOff()
{
    KelClearTiming();
    KelStopTiming();
}

// The reference: the start and the stop a scope timer calls.
void BareCPairOff(benchmark::State& state)
{
    switchOff();
    const char* name = name32;
    for (auto _ : state) {
        benchmark::DoNotOptimize(name);
        KelStartTimer(name);
        KelStopTimer(name);
    }
}
BENCHMARK(BareCPairOff);

// The same pair through KelTryStopTimer, which the scope timer stops with.
void TryStopPairOff(benchmark::State& state)
{
    switchOff();
    const char* name = name32;
    for (auto _ : state) {
        benchmark::DoNotOptimize(name);
        KelStartTimer(name);
        benchmark::DoNotOptimize(KelTryStopTimer(name));
    }
}
BENCHMARK(TryStopPairOff);

// A scope timer named by a const char*, which it keeps.
void ScopedTimerOff(benchmark::State& state)
{
    switchOff();
    const char* name = name32;
    for (auto _ : state) {
        benchmark::DoNotOptimize(name);
        const kel::ScopedTimer timer(name);
    }
}
BENCHMARK(ScopedTimerOff);

// KEL_FUNCTION_TIMER, whose name is made at compile time.
void FunctionTimerOff(benchmark::State& state)
{
    switchOff();
    for (auto _ : state) {
        KEL_FUNCTION_TIMER();
    }
}
BENCHMARK(FunctionTimerOff);

// For contrast: a scope timer named by a std::string copies (and here
// allocates) even while timing is off.
void ScopedTimerFromStringOff(benchmark::State& state)
{
    switchOff();
    const std::string name = name32;
    for (auto _ : state) {
        const kel::ScopedTimer timer(name);
    }
}
BENCHMARK(ScopedTimerFromStringOff);

} // namespace

BENCHMARK_MAIN();
