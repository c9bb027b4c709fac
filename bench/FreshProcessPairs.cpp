// Run by FreshProcessPairs: the first million start+stop pairs of a process
// that has never used the library, so the page faults of new nodes and the
// allocation of their blocks are counted. Prints the pairs' total seconds
// and, as their reference, the nanoseconds per pair of two clock readings,
// measured just before in this same process.
#include <chrono>
#include <cstdio>

#include "KelTiming.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int pairs = 1'000'000;

// Keeps the readings alive so that the loop is not optimised away.
volatile Clock::rep sink;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double clockReadsNanoseconds()
{
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < pairs; ++i) {
        sink = Clock::now().time_since_epoch().count();
        sink = Clock::now().time_since_epoch().count();
    }
    return seconds(begin, Clock::now()) * 1e9 / pairs;
}

} // namespace

int main()
{
    clockReadsNanoseconds(); // the first readings map the clock's pages
    const double referenceNs = clockReadsNanoseconds();

    KelStartTiming();
    KelStartTimer("parent");
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < pairs; ++i) {
        KelStartTimer("t");
        KelStopTimer("t");
    }
    const double pairsSeconds = seconds(begin, Clock::now());
    KelStopTimer("parent");

    std::printf("%.9g %.6g\n", pairsSeconds, referenceNs);
    return 0;
}
