#!/usr/bin/env bash
# Builds the benchmark suite and runs it once, briefly, to show that it works.
# Only a build error or a crash fails this stage: CI machines are too noisy
# for the performance targets, which scripts/run-benchmarks.sh reports.
set -euo pipefail
cd "$(dirname "$0")/../.."
rm -rf build/bench
bash scripts/run-benchmarks.sh --quick
