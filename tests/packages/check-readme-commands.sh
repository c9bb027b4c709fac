#!/usr/bin/env bash
# Runs README.md's commands as a user would, from the text itself: the
# install from source (into a scratch prefix in place of /opt/keltiming),
# the pkg-config and plain -l link lines over the first example and a C
# host, switching on from the environment, the report at exit, the
# kel-report lines, and the Python lines (a virtual environment,
# PYTHONPATH after the install). It installs the release build that
# scripts/stages/11-release.sh left in build/release, and builds it the
# README's way when there is none.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/packages/lib.sh

# The README's cmake --build uses every core; a shared machine wants fewer.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-6}"
work="$PWD/build/readme"
prefix="$work/opt-keltiming"
rm -rf "$work"
mkdir -p "$work"

# readme_block HEADING LANGUAGE [N]: the N-th (first) code block of that
# language in the README's section HEADING, with /opt/keltiming replaced by
# the scratch prefix.
readme_block() {
    awk -v heading="## $1" -v fence="\`\`\`$2" -v wanted="${3:-1}" '
        /^## / { in_section = ($0 == heading) }
        in_section && $0 == fence { count++; if (count == wanted) { inside = 1; next } }
        inside && /^```/ { exit }
        inside { print }' README.md | sed "s|/opt/keltiming|$prefix|g"
}

# run LINE: one command line of the README, in the work directory, its
# output shown only when it fails.
run() {
    echo "+ ${1//$prefix//opt/keltiming}"
    (cd "$work" && bash -euo pipefail -c "$1") >"$work/step.log" 2>&1 || {
        cat "$work/step.log" >&2
        kel_fail "README command: $1"
    }
}

# Install: the configure and build lines only when stage 11 built nothing.
install_lines="$(readme_block Install sh 2)"
[ -n "$install_lines" ] || kel_fail "no install commands in README.md's section Install"
built=no
[ ! -f build/release/CMakeCache.txt ] || built=yes
while IFS= read -r line; do
    case "$line" in
    "cmake --install "*) ;;
    *) [ $built = no ] || continue ;;
    esac
    (echo "+ ${line//$prefix//opt/keltiming}"; bash -euo pipefail -c "$line") >"$work/step.log" 2>&1 || {
        cat "$work/step.log" >&2
        kel_fail "README command: $line"
    }
done <<<"$install_lines"
[ -f "$prefix/include/KelTiming.h" ] || kel_fail "the README's install put no KelTiming.h into the prefix"

# The first example, completed with the function it calls, a C host and a
# Fortran host (solver.f90, for a gfortran line), each taking the report
# file as its argument.
{
    echo 'static void solve() {}'
    readme_block "A first example" cpp
} >"$work/main.cpp"
cp tests/consumer/project/main.c "$work/main.c"
cp tests/fortran/project/FortranHost.f90 "$work/solver.f90"

# Link: every line but the one for the Debian packages (the install test
# runs that one), each program run after it is linked.
unset KEL_ENABLE_TIMING_ANALYSIS KEL_TIMING_REPORT_AT_EXIT
link_lines="$(readme_block Link sh)"
exports="$(grep '^export ' <<<"$link_lines" | tr '\n' ';')"
while IFS= read -r line; do
    case "$line" in
    "" | export* | *"with the Debian packages"*) continue ;;
    esac
    run "$exports $line && KEL_ENABLE_TIMING_ANALYSIS=1 ./my-solver my-solver.kelreport.txt"
done <<<"$link_lines"
# The last line linked the C++ example: it reports to timing.txt itself.
run "c++ -std=c++17 -o my-solver main.cpp -I$prefix/include -L$prefix/lib -lKelTiming -Wl,-rpath,$prefix/lib"
run "KEL_ENABLE_TIMING_ANALYSIS=1 ./my-solver"
grep -q '^Run 1    ' "$work/timing.txt" || kel_fail "the first example wrote no report to timing.txt"

# The report at exit, as README's section Use writes the command.
at_exit="$(grep -o 'KEL_ENABLE_TIMING_ANALYSIS=1 KEL_TIMING_REPORT_AT_EXIT=[^`]*' README.md | head -n 1)"
[ -n "$at_exit" ] || kel_fail "no report-at-exit command in README.md"
run "$at_exit"
[ "$(grep -c '^Report at exit    ' "$work/timing.txt")" -eq 2 ] ||
    kel_fail "the report at exit did not append both reports to timing.txt"

# Switching on from the environment, as README's section Use writes it:
# timed with the variable, not timed without it.
switch_lines="$(readme_block Use sh 1)"
timed="$(grep -m1 '^KEL_ENABLE_TIMING_ANALYSIS=1 ./my-solver' <<<"$switch_lines" | sed 's/ *#.*$//')"
untimed="$(grep -m1 '^env -u KEL_ENABLE_TIMING_ANALYSIS ./my-solver' <<<"$switch_lines" | sed 's/ *#.*$//')"
[ -n "$timed" ] && [ -n "$untimed" ] || kel_fail "README's section Use lost its lines that switch timing on"
# The example without its own kel::start_timing(), which the variable
# stands in for.
grep -v 'kel::start_timing()' "$work/main.cpp" >"$work/main-env.cpp"
run "c++ -std=c++17 -o my-solver main-env.cpp -I$prefix/include -L$prefix/lib -lKelTiming -Wl,-rpath,$prefix/lib"
rm -f "$work/timing.txt"
run "$untimed"
[ ! -e "$work/timing.txt" ] || kel_fail "'$untimed' wrote a report"
run "$timed"
[ -s "$work/timing.txt" ] || kel_fail "'$timed' wrote no report"

# Reading reports: every kel-report line, over the files it names, made
# from the example's report.
cp "$work/timing.txt" "$work/before.txt"
cp "$work/timing.txt" "$work/after.txt"
cp "$work/timing.txt" "$work/run.rank-0.txt"
cp "$work/timing.txt" "$work/run.rank-1.txt"
while IFS= read -r line; do
    [ -n "$line" ] || continue
    run "PATH=$prefix/bin:\$PATH; ${line%%#*}"
done <<<"$(readme_block "Reading reports" sh)"
[ -s "$work/timing.svg" ] || kel_fail "kel-report svg drew no timing.svg"

# Python: a virtual environment with pip install ./python, and PYTHONPATH
# after cmake --install. Debian's python3 where it is, as README's users run it.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
check_python='import keltiming
keltiming.start_timing()
with keltiming.timer("Solve"):
    pass
keltiming.report("python.kelreport.txt", "From Python")'
python_lines="$(readme_block Use sh 2)"
venv_line="$(grep -- '-m venv' <<<"$python_lines" | sed 's/ *#.*$//; s|~/keltiming-venv|keltiming-venv|g')"
if "$python" -m venv --help >/dev/null 2>&1 && "$python" -c 'import ensurepip' 2>/dev/null; then
    run "${venv_line//pip install .\/python/pip install -q $PWD/python}"
    library="$(grep '^export KELTIMING_LIBRARY=' <<<"$python_lines" | sed 's/ *#.*$//')"
    run "$library; keltiming-venv/bin/python -c '$check_python'"
    grep -q '^From Python    ' "$work/python.kelreport.txt" || kel_fail "Python in the venv wrote no report"
else
    echo "No venv module in $python (python3-venv): the virtual environment line is skipped."
fi
rm -f "$work/python.kelreport.txt"
pythonpath="$(grep '^export PYTHONPATH=' <<<"$python_lines" | sed 's/ *#.*$//')"
[ -d "${pythonpath#export PYTHONPATH=}" ] ||
    kel_fail "README's PYTHONPATH ${pythonpath#export PYTHONPATH=} is not where cmake --install put the package"
run "$pythonpath; $python -c '$check_python'"
grep -q '^From Python    ' "$work/python.kelreport.txt" || kel_fail "Python through PYTHONPATH wrote no report"
echo "README.md: the install, link, switching, report-at-exit, kel-report and Python commands work as written"
