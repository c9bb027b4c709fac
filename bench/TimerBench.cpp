// What the library's calls cost a host, each beside a reference measured in
// the same run: machines are shared and noisy, so only ratios mean anything.
// The library is called through its exported functions, as hosts call it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "EmptyFunctions.h"
#include "KelTiming.h"

namespace {

constexpr int million = 1'000'000;

// "t000000" ... "t999999": short, distinct names, built before any
// measurement so that their own memory is not counted.
class TimerNames {
public:
    explicit TimerNames(int count) : text_(new char[std::size_t(count) * 8])
    {
        for (int i = 0; i < count; ++i)
            std::snprintf(text_.get() + std::size_t(i) * 8, 8, "t%06d", i);
    }
    const char* operator[](int i) const { return text_.get() + std::size_t(i) * 8; }

private:
    std::unique_ptr<char[]> text_;
};

const TimerNames& names()
{
    static const TimerNames all(million);
    return all;
}

// A fresh registry, timing on, with one timer open as the parent of what
// follows.
void openParent()
{
    KelClearTiming();
    KelStartTiming();
    KelStartTimer("parent");
}

// `count` stopped sibling timers with distinct names under an open parent.
void buildSiblings(int count)
{
    openParent();
    for (int i = 0; i < count; ++i) {
        KelStartTimer(names()[i]);
        KelStopTimer(names()[i]);
    }
}

std::size_t heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The reference of the pair benchmarks: the two readings of the clock that a
// start and a stop cannot do without.
void TwoClockReads(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
}
BENCHMARK(TwoClockReads);

#if defined(__x86_64__)
// The same floor where timers are stamped with the time-stamp counter.
void TwoCounterReads(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(__builtin_ia32_rdtsc());
        benchmark::DoNotOptimize(__builtin_ia32_rdtsc());
    }
}
BENCHMARK(TwoCounterReads);
#endif

// A start and a stop of a short name under an open parent, with the heap
// warm. The tree is cleared (outside the measurement) before it outgrows
// one block of nodes, so the same memory serves every batch and page faults
// of new nodes stay out of this figure; FreshProcessPairs counts them.
void StartStopWarm(benchmark::State& state)
{
    constexpr int batch = 60'000;
    for (int round = 0; round < 3; ++round) {
        openParent();
        for (int i = 0; i < batch; ++i) {
            KelStartTimer("t");
            KelStopTimer("t");
        }
    }
    openParent();
    int inBatch = 0;
    for (auto _ : state) {
        KelStartTimer("t");
        KelStopTimer("t");
        if (++inBatch == batch) [[unlikely]] {
            state.PauseTiming();
            openParent();
            inBatch = 0;
            state.ResumeTiming();
        }
    }
    KelClearTiming();
}
BENCHMARK(StartStopWarm);

// The same pair on a tree that only grows, as in a host: nothing is cleared
// or reused between measured pairs, so the allocation of new blocks of nodes
// and the first touch of their pages are in the figure.
void StartStopGrowing(benchmark::State& state)
{
    openParent();
    for (auto _ : state) {
        KelStartTimer("t");
        KelStopTimer("t");
    }
    KelClearTiming();
}
BENCHMARK(StartStopGrowing);

// Pairs on trees of range(0) parents, each with 10 children named alike
// under every parent (range(1) 0) or distinct everywhere (1): every start
// of a new name probes the name index, which then holds up to a million
// names. Per pair, the parents' own pairs included.
void StartStopShape(benchmark::State& state)
{
    const int parents = static_cast<int>(state.range(0));
    const bool distinct = state.range(1) != 0;
    static const char* const shared[] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
    const TimerNames& all = names();
    for (auto _ : state) {
        state.PauseTiming();
        openParent();
        state.ResumeTiming();
        for (int p = 0; p < parents; ++p) {
            const char* parent = all[p % million];
            KelStartTimer(parent);
            for (int c = 0; c < 10; ++c) {
                const char* child = distinct ? all[(parents + p * 10 + c) % million] : shared[c];
                KelStartTimer(child);
                KelStopTimer(child);
            }
            KelStopTimer(parent);
        }
    }
    state.SetItemsProcessed(state.iterations() * parents * 11);
    state.counters["ns_per_pair"] =
        benchmark::Counter(double(state.iterations()) * parents * 11, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    KelClearTiming();
}
BENCHMARK(StartStopShape)->Args({10'000, 0})->Args({10'000, 1})->Args({100'000, 0})->Args({90'000, 1})->Unit(benchmark::kMillisecond);

// The first query after the largest tree of distinct names: the names that
// wait to be indexed are indexed then, all together. Per name.
void FirstQueryAfterDistinctNames(benchmark::State& state)
{
    constexpr int count = 990'000;
    for (auto _ : state) {
        state.PauseTiming();
        openParent();
        for (int i = 0; i < count; ++i) {
            KelStartTimer(names()[i]);
            KelStopTimer(names()[i]);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(KelGetElapsedTime(names()[5]));
    }
    state.counters["ns_per_name"] =
        benchmark::Counter(double(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    KelClearTiming();
}
BENCHMARK(FirstQueryAfterDistinctNames)->Unit(benchmark::kMillisecond);

// A pair of one name of range(0) characters, repeated under a parent.
void StartStopNameLength(benchmark::State& state)
{
    const std::string name(static_cast<std::size_t>(state.range(0)), 'n');
    openParent();
    for (auto _ : state) {
        KelStartTimer(name.c_str());
        KelStopTimer(name.c_str());
    }
    KelClearTiming();
}
BENCHMARK(StartStopNameLength)->Arg(1)->Arg(16)->Arg(32)->Arg(64)->Arg(256);

// The mean reading, in nanoseconds, of the timers of the path "parent/name"
// in the statistics data.
double meanReadingNanoseconds(const std::string& name)
{
    std::string data(KelGetTimingSummaryData(nullptr, 0), '\0');
    data.resize(KelGetTimingSummaryData(data.data(), data.size()));
    for (std::size_t at = data.find('\n'); at != std::string::npos && at + 1 < data.size();) {
        const std::size_t end = data.find('\n', at + 1);
        const std::string line = data.substr(at + 1, end - at - 1);
        at = end;
        // depth, calls, threads, running, total, shortest, longest, self, name
        unsigned long long field[8];
        std::size_t from = 0;
        for (unsigned long long& value : field) {
            const std::size_t space = line.find(' ', from);
            value = std::strtoull(line.c_str() + from, nullptr, 10);
            from = space + 1;
        }
        if (field[0] == 2 && line.compare(from, std::string::npos, name) == 0 && field[1] != 0)
            return double(field[4]) / double(field[1]);
    }
    return 0;
}

// A pair of a 64 KiB name by its length (1), beside the same pair through
// KelStartTimer and KelStopTimer (0), with the mean reading of the empty
// timers: what the N functions do with a long name (compare it, copy it)
// must stay out of the timer's time.
void StartStopLongName(benchmark::State& state)
{
    const std::string name(64 * 1024, 'n');
    const bool byLength = state.range(0) == 1;
    openParent();
    for (auto _ : state) {
        if (byLength) {
            KelStartTimerN(name.data(), name.size());
            KelTryStopTimerN(name.data(), name.size());
        } else {
            KelStartTimer(name.c_str());
            KelStopTimer(name.c_str());
        }
    }
    state.counters["reading_ns"] = meanReadingNanoseconds(name);
    KelClearTiming();
}
BENCHMARK(StartStopLongName)->Arg(0)->Arg(1);

// The same pair aggregated: one timer counts every call.
void StartStopAggregated(benchmark::State& state)
{
    openParent();
    KelAggregateTiming(1);
    for (auto _ : state) {
        KelStartTimer("t");
        KelStopTimer("t");
    }
    KelClearTiming();
}
BENCHMARK(StartStopAggregated);

// Aggregated pairs of two names in turn: each start misses the child added
// last and finds its timer in the parent's index.
void StartStopAggregatedAlternating(benchmark::State& state)
{
    openParent();
    KelAggregateTiming(1);
    for (auto _ : state) {
        KelStartTimer("t");
        KelStopTimer("t");
        KelStartTimer("u");
        KelStopTimer("u");
    }
    state.SetItemsProcessed(2 * state.iterations());
    KelClearTiming();
}
BENCHMARK(StartStopAggregatedAlternating);

// A million iterations of a loop of 30 named regions in two levels (5
// phases of 5 steps each), aggregated: heap bytes held at the end.
void AggregatedLoopMemory(benchmark::State& state)
{
    static const char* const phases[] = {"Phase 0", "Phase 1", "Phase 2", "Phase 3", "Phase 4"};
    static const char* const steps[] = {"Step 0", "Step 1", "Step 2", "Step 3", "Step 4"};
    double bytes = 0;
    for (auto _ : state) {
        KelClearTiming();
        const std::size_t before = heapBytes();
        KelStartTiming();
        KelAggregateTiming(1);
        for (int i = 0; i < million; ++i) {
            for (const char* phase : phases) {
                KelStartTimer(phase);
                for (const char* step : steps) {
                    KelStartTimer(step);
                    KelStopTimer(step);
                }
                KelStopTimer(phase);
            }
        }
        bytes = double(heapBytes()) - double(before);
        KelClearTiming();
    }
    state.counters["heap_bytes"] = bytes;
}
BENCHMARK(AggregatedLoopMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The longest of `range(0)` empty timers under one parent (distinct names
// when range(1) is 1, so that the name index grows), read from the max
// column of the statistics report: the library's own growth is charged to
// the parent, so no empty timer should come near a millisecond.
void LongestEmptyTimer(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool distinct = state.range(1) != 0;
    const std::string file = "kel_bench_longest.txt";
    double longest = 0;
    for (auto _ : state) {
        openParent();
        for (int i = 0; i < count; ++i) {
            const char* name = distinct ? names()[i % million] : "Empty";
            KelStartTimer(name);
            KelStopTimer(name);
        }
        KelStopTimer("parent");
        state.PauseTiming();
        std::remove(file.c_str());
        KelReportTimingSummary(file.c_str(), "longest", 1);
        // The fields of each path's line: calls threads total mean min max ...
        std::FILE* in = std::fopen(file.c_str(), "r");
        char line[512];
        while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
            double values[6];
            unsigned depth = 0;
            if (std::sscanf(line, "%lf %lf %lf %lf %lf %lf %*s %*s %u", &values[0], &values[1], &values[2],
                            &values[3], &values[4], &values[5], &depth) == 7 &&
                depth == 2)
                longest = std::max(longest, values[5]);
        }
        if (in != nullptr)
            std::fclose(in);
        std::remove(file.c_str());
        state.ResumeTiming();
    }
    state.counters["longest_empty_ms"] = longest * 1e3;
}
BENCHMARK(LongestEmptyTimer)->Args({10 * million, 0})->Args({million, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

// A tree of 100,000 top-level timers, each started by a thread of its own
// that has ended since (range(0) 1), or all by this thread (0): the query of
// a name the last of them carries, and a report, should cost the same.
void buildTasks(bool threads)
{
    KelClearTiming();
    KelStartTiming();
    constexpr int tasks = 100'000;
    constexpr int together = 100;
    for (int round = 0; round < tasks / together; ++round) {
        std::vector<std::thread> batch;
        for (int i = 0; i < together; ++i) {
            const char* name = i == together - 1 && round == tasks / together - 1 ? "Last task" : "Task";
            const auto task = [name] {
                KelStartTimer(name);
                KelStopTimer(name);
            };
            if (threads)
                batch.emplace_back(task);
            else
                task();
        }
        for (std::thread& thread : batch)
            thread.join();
    }
}

void QueryAfterThreads(benchmark::State& state)
{
    buildTasks(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(KelGetElapsedTime("Last task"));
    KelClearTiming();
}
BENCHMARK(QueryAfterThreads)->Arg(0)->Arg(1);

void ReportAfterThreads(benchmark::State& state)
{
    buildTasks(state.range(0) != 0);
    for (auto _ : state)
        KelReportElapsedTime("/dev/null", "Threads", 0);
    KelClearTiming();
}
BENCHMARK(ReportAfterThreads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Pairs on a growing tree from several threads at once, each under a parent
// of its own: per thread, the time of a pair should stay what one thread
// alone takes (StartStopGrowing/threads:1).
void StartStopThreads(benchmark::State& state)
{
    const std::string parent = " Worker " + std::to_string(state.thread_index());
    if (state.thread_index() != 0)
        KelStartTimer(parent.c_str());
    for (auto _ : state) {
        KelStartTimer("t");
        KelStopTimer("t");
    }
    if (state.thread_index() != 0)
        KelStopTimer(parent.c_str());
}
const int benchThreads = std::min(8, std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
void openParentForThreads(const benchmark::State&)
{
    openParent();
}
BENCHMARK(StartStopThreads)->Setup(openParentForThreads)->Threads(1)->UseRealTime();
BENCHMARK(StartStopThreads)->Setup(openParentForThreads)->Threads(benchThreads)->UseRealTime();

// A stop that names another timer than the innermost open one, through the
// call that returns a code (as scope timers and bindings stop): beside
// StartStopWarm, the pair it would have been.
void RefusedTryStop(benchmark::State& state)
{
    openParent();
    for (auto _ : state)
        benchmark::DoNotOptimize(KelTryStopTimer("other"));
    KelClearTiming();
}
BENCHMARK(RefusedTryStop);

// A thread of its own that holds "Solve" open and names it as a context
// while benchmarks adopt it, as the spawning thread of a parallel region.
class ContextOwner {
public:
    void start()
    {
        done_ = false;
        context_ = 0;
        thread_ = std::thread([this] {
            KelStartTimer("Solve");
            context_ = KelGetTimingContext();
            while (!done_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            KelStopTimer("Solve");
        });
        while (context_ == 0)
            std::this_thread::yield();
    }
    void stop()
    {
        done_ = true;
        thread_.join();
    }
    KelTimingContext context() const { return context_; }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<KelTimingContext> context_{0};
};
ContextOwner contextOwner;

void startContextOwner(const benchmark::State&)
{
    KelClearTiming();
    KelStartTiming();
    contextOwner.start();
}
void stopContextOwner(const benchmark::State&)
{
    contextOwner.stop();
    KelClearTiming();
}

// Pairs on a growing tree whose outermost timers stand under another
// thread's "Solve" by adoption: each start checks that Solve still runs.
// Beside StartStopGrowing, a pair under a parent of the thread's own.
void StartStopAdopted(benchmark::State& state)
{
    if (KelAdoptTimingContext(contextOwner.context()) != KEL_ADOPT_OK)
        state.SkipWithError("the context was not adopted");
    for (auto _ : state) {
        KelStartTimer("t");
        KelStopTimer("t");
    }
    KelAdoptTimingContext(0);
}
BENCHMARK(StartStopAdopted)->Setup(startContextOwner)->Teardown(stopContextOwner);
BENCHMARK(StartStopAdopted)->Setup(startContextOwner)->Teardown(stopContextOwner)->Threads(1)->UseRealTime();
BENCHMARK(StartStopAdopted)->Setup(startContextOwner)->Teardown(stopContextOwner)->Threads(benchThreads)->UseRealTime();

// What a worker does at every parallel region without timing in it: asks
// for its place, adopts the region's context and returns.
void AdoptPerRegion(benchmark::State& state)
{
    const KelTimingContext context = contextOwner.context();
    for (auto _ : state) {
        const KelTimingContext earlier = KelGetTimingContext();
        benchmark::DoNotOptimize(KelAdoptTimingContext(context));
        benchmark::DoNotOptimize(KelAdoptTimingContext(earlier));
    }
}
BENCHMARK(AdoptPerRegion)->Setup(startContextOwner)->Teardown(stopContextOwner);

// The first million pairs of a process that has never used the library:
// each iteration runs the fresh-process program, which measures the pairs and,
// just before them, a million double clock readings of its own as their
// reference (counter clock_reads_ns, per pair).
void FreshProcessPairs(benchmark::State& state)
{
    double referenceNs = 0;
    for (auto _ : state) {
        std::FILE* child = popen("'" KEL_BENCH_FRESH_PROGRAM "'", "r");
        if (child == nullptr) {
            state.SkipWithError("cannot run the fresh-process program");
            break;
        }
        double pairsSeconds = 0;
        double clockReadsNs = 0;
        const int fields = std::fscanf(child, "%lf %lf", &pairsSeconds, &clockReadsNs);
        if (pclose(child) != 0 || fields != 2) {
            state.SkipWithError("the fresh-process program failed");
            break;
        }
        state.SetIterationTime(pairsSeconds);
        referenceNs += clockReadsNs;
    }
    state.counters["clock_reads_ns"] = benchmark::Counter(referenceNs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(FreshProcessPairs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The reference of the switched-off pair: two calls of empty functions
// exported by another shared library.
void EmptyCalls(benchmark::State& state)
{
    for (auto _ : state) {
        kelBenchEmptyStart("t");
        kelBenchEmptyStop("t");
    }
}
BENCHMARK(EmptyCalls);

// The same pair while timing is switched off, under a parent opened before.
void StartStopDisabled(benchmark::State& state)
{
    openParent();
    KelStopTiming();
    for (auto _ : state) {
        KelStartTimer("t");
        KelStopTimer("t");
    }
    KelClearTiming();
}
BENCHMARK(StartStopDisabled);

// The elapsed time of the newest of `range(0)` distinct timers: the cost of
// a query should not grow with the tree. The first query after the tree is
// built indexes the names that wait to be (FirstQueryAfterDistinctNames
// times that); the queries after it are timed here.
void ElapsedOfNewest(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    buildSiblings(count);
    const char* newest = names()[count - 1];
    KelGetElapsedTime(newest);
    for (auto _ : state)
        benchmark::DoNotOptimize(KelGetElapsedTime(newest));
    KelClearTiming();
}
BENCHMARK(ElapsedOfNewest)->Arg(1'000)->Arg(million);

// All heap bytes (malloc's own overhead included) held for a million sibling
// timers with short distinct names, per timer.
void HeapPerTimer(benchmark::State& state)
{
    names();
    double bytesPerTimer = 0;
    for (auto _ : state) {
        KelClearTiming();
        const std::size_t before = heapBytes();
        buildSiblings(million);
        const std::size_t after = heapBytes();
        bytesPerTimer = (double(after) - double(before)) / million;
        state.PauseTiming();
        KelClearTiming();
        state.ResumeTiming();
    }
    state.counters["bytes_per_timer"] = bytesPerTimer;
}
BENCHMARK(HeapPerTimer)->Iterations(1)->Unit(benchmark::kMillisecond);

// Discarding a million timers (the tree of HeapPerTimer) with KelClearTiming.
void ClearMillion(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        buildSiblings(million);
        state.ResumeTiming();
        KelClearTiming();
    }
}
BENCHMARK(ClearMillion)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
