#!/usr/bin/env bash
# Builds kel-heat-mpi-demo, the heat demo split across the ranks of an MPI
# job, and runs it on 4 ranks from the current directory: rank 0 appends one
# timing summary of the whole job to heat-mpi.kelreport.txt there, which is
# then printed. With --per-rank each rank also appends its elapsed report and
# its timing summary to its own file heat-mpi.rank-N.kelreport.txt, and
# `kel-report merge` of the four files is printed too. Extra arguments go to
# the demo (try --help). Installs missing Debian packages (Open MPI among them)
# when run as root.
set -euo pipefail
start=$PWD
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/lib.sh

# The demo preset configures no tests, so GoogleTest is not needed.
kel_require_packages cmake ninja-build g++ openmpi-bin libopenmpi-dev
build=$repo/build/demo

# The build's own output is shown only when it fails; a line for each step
# says what is going on meanwhile.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Configuring the build (build/demo)..."
if ! cmake --preset demo >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
echo "Building kel-heat-mpi-demo and kel-report (takes a while the first time)..."
if ! cmake --build --preset demo --target kel-heat-mpi-demo kel-report >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi

ranks=4
mpirun_options=()
# Open MPI refuses to run as root unless told, and starts no more ranks than
# the machine has cores unless told.
[ "$(id -u)" -eq 0 ] && mpirun_options+=(--allow-run-as-root)
[ "$(nproc)" -lt "$ranks" ] && mpirun_options+=(--oversubscribe)

cd "$start"
echo "Running kel-heat-mpi-demo on $ranks ranks: mpirun -np $ranks kel-heat-mpi-demo $*"
mpirun "${mpirun_options[@]}" -np "$ranks" "$build/examples/kel-heat-mpi-demo" "$@"
echo
echo "The job summary just appended to heat-mpi.kelreport.txt:"
# The last report of the file: from the last line that a "-" rule follows.
awk '{ line[NR] = $0 } /^-+$/ && NR > 1 { start = NR - 1 }
     END { for (i = start; i <= NR; ++i) print line[i] }' heat-mpi.kelreport.txt

per_rank=false
for argument in "$@"; do
    [ "$argument" = --per-rank ] && per_rank=true
done
$per_rank || exit 0
files=()
for ((rank = 0; rank < ranks; ++rank)); do
    files+=("heat-mpi.rank-$rank.kelreport.txt")
done
echo
echo "kel-report merge ${files[*]}"
"$build/tools/kel-report/kel-report" merge "${files[@]}"
