#!/usr/bin/env bash
# The differential fuzzer (library against the reference model) for a bounded
# time, starting from the checked-in corpus. Any difference, crash, sanitizer
# report, leak or hang fails the stage; the input is kept in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${KEL_FUZZ_SECONDS:-60}
cmake --preset fuzz --fresh
cmake --build --preset fuzz

# New inputs go to a scratch directory; the checked-in corpus is only read.
work=build/fuzz/corpus-work
log=build/fuzz/fuzzer.log
rm -rf "$work"
mkdir -p "$work"
status=0
build/fuzz/fuzz/KelTimingFuzzer -max_total_time="$seconds" -max_len=2048 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/ \
    "$work" fuzz/corpus >"$log" 2>&1 || status=$?

runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
if [ "$status" -ne 0 ]; then
    tail -n 80 "$log"
    echo "fuzzer found a problem (exit status $status); see $log and build/fuzz/crash-*" >&2
    exit 1
fi
grep -E '^(stat::|Done )' "$log" || true
echo "fuzzer executions: ${runs:-?} in ${seconds} s, corpus $(ls fuzz/corpus | wc -l) seeds + $(ls "$work" | wc -l) new inputs"
