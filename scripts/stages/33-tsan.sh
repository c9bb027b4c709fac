#!/usr/bin/env bash
# The library and its tests with ThreadSanitizer; any report of a race fails
# the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset tsan --fresh
