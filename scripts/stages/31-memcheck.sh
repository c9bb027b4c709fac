#!/usr/bin/env bash
# Every GoogleTest program of the Linux build, and the fuzz corpus replay, run
# once each (all their cases in one process) under valgrind's memcheck: any
# memory error or leak fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/memcheck
cmake --preset linux -B "$build" --fresh
cmake --build "$build"

# "N: Test command: <program> --gtest_filter=..." and "N: Working Directory:
# <dir>" for each case; one line "<program> <dir>" per GoogleTest program.
programs=$(ctest --test-dir "$build" -N -V | awk '
    / Test command: / && /--gtest_filter=/ { program = $4; next }
    / Working Directory: / && program != "" {
        if (!(program in seen)) { seen[program] = 1; print program, $4 }
        program = ""
    }')
if ctest --test-dir "$build" -N | grep -q '_NOT_BUILT$'; then
    echo "GoogleTest case discovery did not run in $build (tests named *_NOT_BUILT)" >&2
    exit 1
fi
[ -n "$programs" ] || { echo "no GoogleTest programs found in $build" >&2; exit 1; }

# The out-of-memory test replaces operator new and delete in its program;
# nouserintercepts leaves a program's own allocation functions to it (memcheck
# still sees the malloc underneath).
memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full
          --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible
          --soname-synonyms=somalloc=nouserintercepts)
failed=0
count=0
run() {
    local dir=$1
    shift
    echo "-- memcheck: $*"
    local start=$SECONDS
    if (cd "$dir" && "${memcheck[@]}" "$@" >"$OLDPWD/$build/memcheck-$(basename "$1").log" 2>&1); then
        echo "   clean ($((SECONDS - start)) s)"
    else
        failed=1
        tail -n 60 "$build/memcheck-$(basename "$1").log"
        echo "   FAILED: see $build/memcheck-$(basename "$1").log" >&2
    fi
    count=$((count + 1))
}
# Left to the native, sanitizer and thread-sanitizer runs: a fork's child
# exits with the parent's threads' memory, which memcheck counts as lost in
# it, and tens of thousands of threads, which memcheck runs one at a time.
skipped='-ForkTest.*:EndedThreadsTest.ManyShortLivedThreadsCostTheirNodesOnly'
while read -r program dir; do
    run "$dir" "$program" --gtest_brief=1 "--gtest_filter=$skipped"
done <<<"$programs"
if [ -x "$build/tests/reliability/KelTimingCorpusReplay" ]; then
    run "$build" "$PWD/$build/tests/reliability/KelTimingCorpusReplay" "$PWD/fuzz/corpus"
fi
[ "$failed" -eq 0 ] || exit 1
echo "memcheck: $count programs, no errors, no leaks"
