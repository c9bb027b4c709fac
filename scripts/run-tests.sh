#!/usr/bin/env bash
# Builds everything and runs every test suite: Linux, Windows (mingw-w64 and
# Wine), sanitizers, memcheck, fuzzing, the benchmark smoke run and the
# release packages.
#   --quick   only the Linux build with its tests and the release build: a
#             contributor's check before the full run
# Installs missing Debian packages when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

stages=(scripts/stages/*.sh)
passed="all suites passed"
case "${1:-}" in
    --quick) stages=(scripts/stages/10-linux.sh scripts/stages/11-release.sh); passed="quick suites passed" ;;
    "") ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

# A Node.js not of Debian's brings its own npm, which Debian's npm package
# conflicts with.
kel_require_packages cmake ninja-build g++ libgtest-dev libbenchmark-dev \
    clang libclang-rt-14-dev valgrind pkgconf g++-mingw-w64-x86-64 wine wine64 binutils-mingw-w64-x86-64 lld-14 llvm-14 \
    gfortran python3 python3-dev python3-pip python3-venv \
    openmpi-bin libopenmpi-dev libomp-dev \
    dpkg-dev lintian file unzip help2man \
    chromium nodejs $(command -v npm >/dev/null 2>&1 || echo npm)

# Each stage's duration, printed at the end (also after a failed stage).
durations=()
print_durations() {
    [ ${#durations[@]} -gt 0 ] || return 0
    kel_banner "stage durations"
    printf '%s\n' "${durations[@]}"
}
trap print_durations EXIT
for stage in "${stages[@]}"; do
    name="$(basename "$stage" .sh)"
    kel_banner "$name"
    started=$SECONDS
    status=0
    bash "$stage" || status=$?
    durations+=("$(printf '%-12s %5d s%s' "$name" $((SECONDS - started)) \
        "$([ $status -eq 0 ] || echo "  (failed)")")")
    [ $status -eq 0 ] || exit $status
done
kel_banner "$passed"
