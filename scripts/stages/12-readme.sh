#!/usr/bin/env bash
# README.md's commands as written: installs the release build of stage 11
# into a scratch prefix, links the first example and a C host the README's
# ways, and runs its switching, report-at-exit, kel-report and Python lines.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tests/packages/check-readme-commands.sh
