#!/usr/bin/env bash
# Builds the benchmark suite (the "bench" preset, a Release build) and runs
# it, then prints each figure beside the reference measured in the same run,
# as a ratio against its target. Exits 0 when a target is missed (timings on
# a shared machine vary; the table says MISSED), non-zero only when the build
# or a benchmark program fails.
#   --quick   one short run of each benchmark, to show that the suite works
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
    --quick) quick=1 ;;
    "") ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

build=build/bench
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build"

if [ "$quick" -eq 1 ]; then
    args=(--benchmark_min_time=0.01)
else
    # Repetitions of the figures and of their references are interleaved in
    # random order, so that a slow spell of the machine hits both alike.
    args=(--benchmark_min_time=0.2 --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
          --benchmark_enable_random_interleaving=true)
fi

# The library stamps timers with the time-stamp counter where the processor
# reports it invariant and the kernel keeps time with it (README, "The
# clock"); Linux shows the processor's report as these two flags.
source=steady
if grep -qw constant_tsc /proc/cpuinfo && grep -qw nonstop_tsc /proc/cpuinfo &&
    [ "$(cat /sys/devices/system/clocksource/clocksource0/current_clocksource 2>/dev/null)" = tsc ]; then
    source=counter
fi

# The report benchmark writes its files into the working directory. The
# main figures are of the steady clock, which every host can have; the
# counter's come from a second run with the source chosen as for any host.
results="$build/results"
mkdir -p "$results"
(
    cd "$results"
    export KEL_TIMING_CLOCK=steady
    ../bench/kel_bench "${args[@]}" --benchmark_out=timers.json --benchmark_out_format=json
    ../bench/kel_bench_report "${args[@]}" --benchmark_out=report.json --benchmark_out_format=json
    unset KEL_TIMING_CLOCK
    ../bench/kel_bench "${args[@]}" --benchmark_filter='^(TwoClockReads|TwoCounterReads|StartStopWarm|StartStopGrowing|FreshProcessPairs|StartStopShape|StartStopNameLength)' \
        --benchmark_out=counter.json --benchmark_out_format=json
    ../bench/kel_bench_clock --benchmark_out=clock.json --benchmark_out_format=json
)

echo
echo "Figures ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores, clock: $source):"
awk -v source="$source" -f bench/figures.awk "$results/timers.json" "$results/report.json" \
    "$results/counter.json" "$results/clock.json"
