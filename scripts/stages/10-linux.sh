#!/usr/bin/env bash
# The Linux build with warnings as errors, and its whole test suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset linux --fresh
