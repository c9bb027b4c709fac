#!/usr/bin/env bash
# Every GoogleTest program of the Linux build, and the fuzz corpus replay,
# under valgrind's memcheck: any memory error, leak or failed test fails the
# stage. The programs run side by side, each split into shards of its cases
# (GoogleTest's sharding), as many at once as there are processors.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The Linux build of stage 10, brought up to date (or made, when the stage
# runs alone).
build=build/linux
[ -f "$build/CMakeCache.txt" ] || cmake --preset linux
cmake --build --preset linux

jobs=$(nproc)
logs=$build/memcheck
rm -rf "$logs"
mkdir -p "$logs"

# "N: Test command: <program> "--gtest_filter=<case>" ..." and "N: Working
# Directory: <dir>" for each case; one line "<program> <dir> <case>" per case
# (the runs under another clock repeat the cases; memcheck runs them once).
cases=$(ctest --test-dir "$build" -N -V | awk '
    / Test command: / && /--gtest_filter=/ {
        program = $4
        name = $5
        gsub(/"/, "", name)
        sub(/^--gtest_filter=/, "", name)
        next
    }
    / Working Directory: / && program != "" {
        if (!((program, name) in seen)) { seen[program, name] = 1; print program, $4, name }
        program = ""
    }')
if ctest --test-dir "$build" -N | grep -q '_NOT_BUILT$'; then
    echo "GoogleTest case discovery did not run in $build (tests named *_NOT_BUILT)" >&2
    exit 1
fi
[ -n "$cases" ] || { echo "no GoogleTest programs found in $build" >&2; exit 1; }

# The out-of-memory test replaces operator new and delete in its program;
# nouserintercepts leaves a program's own allocation functions to it (memcheck
# still sees the malloc underneath).
export KEL_MEMCHECK="valgrind --quiet --error-exitcode=1 --leak-check=full
    --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible
    --soname-synonyms=somalloc=nouserintercepts"

# One job: "<log> <dir> <shard> <shards> <program> <arguments...>", the shard
# "-" for a program that is not a GoogleTest one. Prints how it went; a failed
# job's log is listed in $KEL_MEMCHECK_FAILED.
run_one() {
    local log=$1 dir=$2 shard=$3 shards=$4
    shift 4
    local start=$SECONDS status=0
    if [ "$shard" = - ]; then
        (cd "$dir" && $KEL_MEMCHECK "$@") >"$log" 2>&1 || status=$?
    else
        (cd "$dir" && GTEST_SHARD_INDEX=$shard GTEST_TOTAL_SHARDS=$shards $KEL_MEMCHECK "$@") >"$log" 2>&1 ||
            status=$?
    fi
    if [ "$status" -eq 0 ]; then
        echo "   clean  $((SECONDS - start)) s  $(basename "$log" .log)"
    else
        echo "   FAILED $((SECONDS - start)) s  $(basename "$log" .log) (exit status $status)"
        echo "$log" >>"$KEL_MEMCHECK_FAILED"
    fi
    return "$status"
}
export -f run_one
export KEL_MEMCHECK_FAILED=$logs/failed.txt

# Left to the native, sanitizer and thread-sanitizer runs: a fork's child
# exits with the parent's threads' memory, which memcheck counts as lost in
# it, and tens of thousands of threads, which memcheck runs one at a time.
skipped=('ForkTest.*' EndedThreadsTest.ManyShortLivedThreadsCostTheirNodesOnly)
# Cases that take a minute or more each under memcheck: each is a job of its
# own, started first, so that the shards of the rest fill the processors
# around them.
slow=(RuntimeLoadingTest.ManyLoadsAndUnloadsLeaveTheProcessAbleToTime
      OutOfMemoryTest.EveryAllocationFailureSurfacesAndLeavesALibraryThatAgreesWithTheModel
      ThreadedTimingTest.ShortLivedThreadsDoNotGrowTheProcess)
left_out=-$(IFS=:; echo "${skipped[*]}:${slow[*]}")

# One job a line (paths without blanks, as xargs splits lines at them): the
# slow cases, the corpus replay, then every program's other cases in as many
# shards as there are processors (or cases), shard by shard.
jobs_list=$(
    while read -r program dir name; do
        for case in "${slow[@]}"; do
            [ "$name" != "$case" ] ||
                echo "$logs/$name.log $dir - - $program --gtest_brief=1 --gtest_filter=$name"
        done
    done <<<"$cases"
    if [ -x "$build/tests/reliability/KelTimingCorpusReplay" ]; then
        echo "$logs/KelTimingCorpusReplay.log $PWD/$build - - $PWD/$build/tests/reliability/KelTimingCorpusReplay $PWD/fuzz/corpus"
    fi
    programs=$(awk '{ count[$1] += 1; dir[$1] = $2 } END { for (p in count) print p, dir[p], count[p] }' <<<"$cases" | sort)
    for ((shard = 0; shard < jobs; ++shard)); do
        while read -r program dir count; do
            shards=$((count < jobs ? count : jobs))
            [ "$shard" -lt "$shards" ] || continue
            echo "$logs/$(basename "$program")-$shard.log $dir $shard $shards $program --gtest_brief=1 --gtest_filter=$left_out"
        done <<<"$programs"
    done
)
count=$(wc -l <<<"$jobs_list")
echo "memcheck: $count jobs, $jobs at once"
status=0
xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _ <<<"$jobs_list" || status=$?

if [ "$status" -ne 0 ]; then
    [ -s "$KEL_MEMCHECK_FAILED" ] || echo "xargs ended with status $status" >&2
    while read -r log; do
        echo "---- $log"
        tail -n 60 "$log"
    done <"$KEL_MEMCHECK_FAILED" 2>/dev/null || true
    echo "memcheck found errors, leaks or failed tests; see the logs above, in $logs" >&2
    exit 1
fi
echo "memcheck: $count jobs, no errors, no leaks"
