#!/usr/bin/env bash
# The Linux build with warnings as errors, and its whole test suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check-include-cycles.sh
cmake --workflow --preset linux --fresh
