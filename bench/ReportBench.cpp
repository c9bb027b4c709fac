// The cost of a report of a million timer lines, beside the cost of writing
// the same bytes to the same kind of file, in the same directory, with one
// write; and of the trace of the same timers. Links the library's code statically to drive its clock, so that
// every timer lasts long enough to get a line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "Clock/Clock.h"
#include "DrivenPlatform.h"
#include "KelTiming.h"

namespace {

constexpr int parents = 1'000;
constexpr int childrenPerParent = 999; // with the parents, a million timers

const char* const reportFile = "kel_bench_report.txt";
const char* const referenceFile = "kel_bench_reference.txt";
const char* const traceFile = "kel_bench_trace.json";

kel::Ticks ticks = 1'000'000'000;
kel::Ticks drivenClock() { return ticks; }
constexpr kel::Ticks millisecond = kel::ticksPerMillisecond;

// Durations of 2 ms to about 30 s, to the nanosecond, so every timer gets a
// line of up to five significant digits; each parent also gets an
// "Unaccounted" line.
void buildTree()
{
    kel::test::drivenTicks = &drivenClock;
    KelClearTiming();
    KelStartTiming();
    char parent[16];
    char child[16];
    unsigned step = 0;
    for (int p = 0; p < parents; ++p) {
        std::snprintf(parent, sizeof parent, "phase%03d", p);
        KelStartTimer(parent);
        ticks += 5 * millisecond;
        for (int c = 0; c < childrenPerParent; ++c) {
            std::snprintf(child, sizeof child, "step%03d", c);
            KelStartTimer(child);
            ++step;
            ticks += (2 + (step * 7919u) % 30'000u) * millisecond + (step * 104'729u) % 1'000'000u;
            KelStopTimer(child);
        }
        ticks += 7 * millisecond;
        KelStopTimer(parent);
    }
}

const std::string& reportBytes()
{
    static const std::string bytes = [] {
        std::remove(reportFile);
        KelReportElapsedTime(reportFile, "Report", 0);
        std::ifstream in(reportFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void ReportMillionLines(benchmark::State& state)
{
    reportBytes();
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(reportFile);
        state.ResumeTiming();
        KelReportElapsedTime(reportFile, "Report", 0);
    }
    state.counters["bytes"] = double(reportBytes().size());
}
BENCHMARK(ReportMillionLines)->Unit(benchmark::kMillisecond);

// The report's text alone: the same report, to a file that keeps nothing.
void ReportToNullDevice(benchmark::State& state)
{
    for (auto _ : state)
        KelReportElapsedTime("/dev/null", "Report", 0);
}
BENCHMARK(ReportToNullDevice)->Unit(benchmark::kMillisecond);

// The trace of the same tree, which replaces its file whole: the old one is
// removed first, as the report's is, so that both write a new file.
void TraceMillionTimers(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(traceFile);
        state.ResumeTiming();
        KelReportTimingTrace(traceFile, 0);
    }
    std::ifstream in(traceFile, std::ios::binary | std::ios::ate);
    state.counters["bytes"] = double(in.tellg());
    state.counters["report_bytes"] = double(reportBytes().size());
}
BENCHMARK(TraceMillionTimers)->Unit(benchmark::kMillisecond);

// The trace's text alone.
void TraceToNullDevice(benchmark::State& state)
{
    for (auto _ : state)
        KelReportTimingTrace("/dev/null", 0);
}
BENCHMARK(TraceToNullDevice)->Unit(benchmark::kMillisecond);

// The statistics report of the same tree, whose million timers lie on as
// many paths: the worst case of the summary, which indexes every path.
void SummaryMillionPaths(benchmark::State& state)
{
    for (auto _ : state)
        KelReportTimingSummary("/dev/null", "Report", 0);
}
BENCHMARK(SummaryMillionPaths)->Unit(benchmark::kMillisecond);

// A loop's tree: a million timers on 21 paths (10,000 steps of 10 phases,
// each with a solve inside), every timer long enough for a line. Both
// reports of it, to the same file that keeps nothing.
void buildLoopTree()
{
    KelClearTiming();
    KelStartTiming();
    static const char* const phases[] = {"Assemble", "Exchange", "Solve", "Update", "Output",
                                         "Flux",     "Limit",    "Remap", "Check",  "Adapt"};
    KelStartTimer("Loop");
    for (int step = 0; step < 10'000; ++step) {
        KelStartTimer("Step");
        for (int p = 0; p < 10; ++p) {
            KelStartTimer(phases[p]);
            ticks += 2 * millisecond + (step * 7919u + p) % 1'000'000u;
            for (int i = 0; i < 8; ++i) {
                KelStartTimer("Kernel");
                ticks += 2 * millisecond + (step * 104'729u + i) % 1'000'000u;
                KelStopTimer("Kernel");
            }
            KelStopTimer(phases[p]);
        }
        KelStopTimer("Step");
    }
    KelStopTimer("Loop");
}

void SummaryMillionLoopTimers(benchmark::State& state)
{
    buildLoopTree();
    for (auto _ : state)
        KelReportTimingSummary("/dev/null", "Report", 0);
    buildTree();
}
BENCHMARK(SummaryMillionLoopTimers)->Unit(benchmark::kMillisecond);

void ReportMillionLoopTimers(benchmark::State& state)
{
    buildLoopTree();
    for (auto _ : state)
        KelReportElapsedTime("/dev/null", "Report", 0);
    buildTree();
}
BENCHMARK(ReportMillionLoopTimers)->Unit(benchmark::kMillisecond);

// The reference: the report's bytes, appended to a new file by one write.
void WriteSameBytes(benchmark::State& state)
{
    const std::string& bytes = reportBytes();
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(referenceFile);
        state.ResumeTiming();
        const int fd = ::open(referenceFile, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot open the reference file");
            break;
        }
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left != 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written <= 0) {
                state.SkipWithError("cannot write the reference file");
                break;
            }
            data += written;
            left -= std::size_t(written);
        }
        ::close(fd);
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(WriteSameBytes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    buildTree();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KelClearTiming();
    std::remove(reportFile);
    std::remove(referenceFile);
    std::remove(traceFile);
    return 0;
}
