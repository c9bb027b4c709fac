#!/usr/bin/env bash
# Builds the demonstration host kel-heat-demo and runs it with timing on, in
# the directory this script was started from. It prints a few phases'
# seconds and the two reports it appended (to heat-demo.kelreport.txt, or to
# the file given with --report): the elapsed report and the timing summary.
# Then it draws the summary, the file's last report, as a flame chart beside
# it: heat-demo.svg, or the report's name with .svg for .txt. Extra arguments
# go to the demo (try --help).
# Installs missing Debian packages when run as root.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/scripts/lib.sh"

# The demo preset configures no tests, so GoogleTest is not needed.
kel_require_packages cmake ninja-build g++
build=$repo/build/demo

# The build's own output is shown only when it fails; a line for each step
# says what is going on meanwhile.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Configuring the build (build/demo)..."
if ! (cd "$repo" && cmake --preset demo) >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
echo "Building kel-heat-demo and kel-report (takes a while the first time)..."
if ! (cd "$repo" && cmake --build --preset demo --target kel-heat-demo kel-report) >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
echo "Running kel-heat-demo --timing $*"

# The file the demo appends to: its default, or the last --report. Every
# other option's value is a number, so a plain scan reads the demo's command
# line as the demo does.
report=heat-demo.kelreport.txt
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    if [ "${args[i]}" = "--report" ]; then
        report=${args[i + 1]}
        i=$((i + 1))
    fi
done
size_before=$(stat -c %s "$report" 2>/dev/null || echo -1)

"$build/examples/kel-heat-demo" --timing "$@"

# Only a run that appended its reports (not --help) has something to draw.
if [ "$(stat -c %s "$report" 2>/dev/null || echo -1)" != "$size_before" ]; then
    chart=${report%.kelreport.txt}
    [ "$chart" != "$report" ] || chart=${report%.txt}
    chart=$chart.svg
    "$build/tools/kel-report/kel-report" svg "$report" -o "$chart"
    echo "Flame chart of the timing summary: $chart"
fi
