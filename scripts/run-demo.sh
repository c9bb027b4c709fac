#!/usr/bin/env bash
# Builds the demonstration host kel-heat-demo and runs it with timing on. It
# prints a few phases' seconds and the report it appended to
# heat-demo.kelreport.txt, then draws that report as the flame chart
# heat-demo.svg. Extra arguments go to the demo (try --help).
# Installs missing Debian packages when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# The linux preset configures the tests too, which need GoogleTest.
kel_require_packages cmake ninja-build g++ libgtest-dev

# The build's own output is shown only when it fails.
if ! log=$(cmake --preset linux 2>&1 && cmake --build --preset linux --target kel-heat-demo kel-report 2>&1); then
    printf '%s\n' "$log" >&2
    exit 1
fi
build/linux/examples/kel-heat-demo --timing "$@"
# With arguments of its own the demo may have reported elsewhere.
if [ $# -eq 0 ] && [ -f heat-demo.kelreport.txt ]; then
    build/linux/tools/kel-report/kel-report svg heat-demo.kelreport.txt -o heat-demo.svg
    echo "Flame chart of the last report: heat-demo.svg"
fi
