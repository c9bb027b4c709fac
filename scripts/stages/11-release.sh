#!/usr/bin/env bash
# The Release configuration (-O3) with warnings as errors: the library, the
# tools and the examples, which the optimiser warns about differently than at
# -O2. The tests ran in the Linux stage; they are not built here.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release --fresh
cmake --build --preset release
