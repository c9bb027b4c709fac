#!/usr/bin/env bash
# The viewer test: kel-report's speedscope files of an elapsed report, a
# statistics report and a job summary, and a trace the library wrote, loaded
# into the speedscope viewer in headless Chromium (check-speedscope.mjs says
# what it reads back). The viewer and the browser driver come from npm,
# pinned by package-lock.json and installed into the build tree.
#   KEL_REPORT  the built kel-report      TRACE_HOST  the built trace host
#   SAMPLES     the sample report files   WORK_DIR    where to install and write
#   KEL_VIEWER_SCREENSHOTS  a directory: also write the two screenshots there
# Without chromium or npm it says so and exits 77, which CTest counts as
# skipped; with CI=true it fails instead.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

missing=()
for tool in chromium node npm; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "${CI:-}" = true ]; then
        echo "viewer test: ${missing[*]} not found (apt-get install -y chromium nodejs npm)" >&2
        exit 1
    fi
    echo "viewer test skipped: ${missing[*]} not found (apt-get install -y chromium nodejs npm)"
    exit 77
fi

# npm ci empties node_modules first, so it runs only when the lock changed.
node_dir="$WORK_DIR/node"
mkdir -p "$node_dir"
if ! cmp -s "$here/package-lock.json" "$node_dir/installed-lock.json"; then
    cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
    rm -f "$node_dir/installed-lock.json"
    (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/package-lock.json" "$node_dir/installed-lock.json"
fi
# The script resolves its packages beside itself.
cp "$here/check-speedscope.mjs" "$node_dir/"

files="$WORK_DIR/files"
rm -rf "$files"
mkdir -p "$files"
"$KEL_REPORT" speedscope "$SAMPLES/two-runs.kelreport.txt" -o "$files/elapsed.speedscope.json"
"$KEL_REPORT" speedscope "$here/adopted-elapsed.kelreport.txt" -o "$files/threads.speedscope.json"
"$KEL_REPORT" speedscope "$SAMPLES/threads.kelreport.txt" -o "$files/summary.speedscope.json"
"$KEL_REPORT" speedscope "$SAMPLES/job.kelreport.txt" -r 2 -o "$files/job.speedscope.json"
env -u KEL_ENABLE_TIMING_ANALYSIS "$TRACE_HOST" "$files/trace.json" "$files/host.kelreport.txt"
"$KEL_REPORT" speedscope "$files/host.kelreport.txt" -o "$files/host.speedscope.json"

screenshots=()
if [ -n "${KEL_VIEWER_SCREENSHOTS:-}" ]; then
    cp "$files/host.speedscope.json" "$files/timeline.speedscope.json"
    "$KEL_REPORT" speedscope "$SAMPLES/adopted.kelreport.txt" -r 1 -o "$files/flame.speedscope.json"
    screenshots=(--screenshots "$KEL_VIEWER_SCREENSHOTS")
fi
node "$node_dir/check-speedscope.mjs" "$node_dir/node_modules/speedscope/dist/release/index.html" \
    "$files" "${screenshots[@]}"
