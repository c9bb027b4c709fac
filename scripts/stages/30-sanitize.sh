#!/usr/bin/env bash
# The whole build and test suite with AddressSanitizer (leak checking on) and
# UndefinedBehaviorSanitizer; any report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset sanitize --fresh
