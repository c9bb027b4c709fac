#!/usr/bin/env bash
# Unpacks KelTiming-<version>-win64.zip from dist/, checks its exact file list
# and links hosts against nothing but what it holds: the C host built the
# MSVC way (clang for the MSVC target, lld-link, KelTiming.211.lib), a C host
# linked by mingw-w64 with -lKelTiming.211, and the outside CMake project
# through the zip's CMake package. Each runs under Wine beside a copy of the
# DLL, as a user would place it, and kel-report.exe reads a report they wrote.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/packages/lib.sh

version="$(kel_project_version)"
name="KelTiming-$version-win64"
zip="dist/$name.zip"
[ -f "$zip" ] || kel_fail "$zip is missing"
work="$PWD/build/packages/check-windows"
rm -rf "$work"
mkdir -p "$work/hosts"
unzip -q "$zip" -d "$work/unpacked"
top="$work/unpacked/$name"

# Everything under one directory named like the zip.
kel_expect_same "$zip: top directory" "$name" "$(ls "$work/unpacked")"
kel_expect_same "$zip: files" "$(LC_ALL=C sort <<<"LICENSE
README.md
$(cd docs && find . -type f | sed 's|^\./|docs/|')
bin/KelTiming.211.dll
bin/kel-report.exe
include/KelTiming.h
include/KelTiming.hpp
lib/KelTiming.211.lib
lib/cmake/KelTiming/KelTimingConfig.cmake
lib/cmake/KelTiming/KelTimingConfigVersion.cmake
lib/cmake/KelTiming/KelTimingTargets-release.cmake
lib/cmake/KelTiming/KelTimingTargets.cmake
lib/libKelTiming.211.dll.a
lib/pkgconfig/keltiming.pc
lib/python3/site-packages/keltiming/__init__.py
lib/python3/site-packages/keltiming/_fallback.py
lib/python3/site-packages/keltiming/_installed.py
lib/python3/site-packages/keltiming/_library.py
lib/python3/site-packages/keltiming/_reports.py
lib/python3/site-packages/keltiming/_text.py
lib/python3/site-packages/keltiming/mpi.py")" "$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
# Each entry once: unzip lists every name, directories included.
entries="$(unzip -Z1 "$zip" | LC_ALL=C sort)"
kel_expect_same "$zip: entries, each once" "$(uniq <<<"$entries")" "$entries"
# The Python package finds the DLL in bin/ from where it is.
kel_expect_same "$zip: the Python package's library directory" 'LIBRARY_DIRECTORY = "../../../../bin"' \
    "$(grep '^LIBRARY_DIRECTORY' "$top/lib/python3/site-packages/keltiming/_installed.py")"

# quiet LOG COMMAND...: runs the command with its output in LOG, shown only
# when it fails.
quiet() {
    local log="$1"
    shift
    "$@" >"$log" 2>&1 || {
        cat "$log" >&2
        kel_fail "$*"
    }
}

# The MSVC-style C host, as tests/windows builds it, but against the zip.
quiet "$work/msvc.log" clang-14 --target=x86_64-pc-windows-msvc -std=c11 -Wall -Wextra -Wpedantic -Werror \
    -I"$top/include" -c tests/windows/MsvcLinkedHost.c -o "$work/MsvcLinkedHost.obj"
quiet "$work/msvc.log" lld-link-14 /nologo /nodefaultlib /entry:hostMain /subsystem:console \
    "$work/MsvcLinkedHost.obj" "$top/lib/KelTiming.211.lib" "/out:$work/hosts/kel-msvc-linked-host.exe"

# A C host linked by mingw-w64 through the zip's mingw import library.
quiet "$work/mingw.log" x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror \
    -I"$top/include" tests/consumer/project/main.c -L"$top/lib" -lKelTiming.211 \
    -o "$work/hosts/kel-consumer-mingw.exe"

# The outside CMake project, cross-built, finding the package in the zip.
# KelTiming_DIR names it directly: the toolchain confines package searches
# to the mingw-w64 root.
cmake_dir="$work/cmake"
quiet "$work/cmake.log" cmake -S tests/consumer/project -B "$cmake_dir" -G Ninja \
    --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DKelTiming_DIR="$top/lib/cmake/KelTiming" \
    -DEXPECTED_VERSION="$version" -DEXPECTED_PREFIX="$top"
quiet "$work/cmake.log" cmake --build "$cmake_dir"
cp "$cmake_dir"/*.exe "$work/hosts/"
cp "$top/bin/KelTiming.211.dll" "$work/hosts/"

# Wine: the Windows stage's prefix when it exists, else one of this test's.
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f build/windows/wine/system.reg ]; then
    export WINEPREFIX="$PWD/build/windows/wine"
else
    export WINEPREFIX="$PWD/build/packages/wine"
    mkdir -p "$WINEPREFIX"
fi
stop_wineserver() {
    wineserver -k >/dev/null 2>&1 || true
}
trap stop_wineserver EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 || kel_fail "wineboot could not create the Wine prefix $WINEPREFIX"
    timeout 120 wineserver -w || true
fi
unset KEL_ENABLE_TIMING_ANALYSIS

cd "$work/hosts"
wine ./kel-msvc-linked-host.exe </dev/null || kel_fail "kel-msvc-linked-host.exe failed ($?)"
echo "kel-msvc-linked-host: every check holds"
wine ./kel-consumer-mingw.exe consumer-mingw.kelreport.txt </dev/null
wine ./kel-consumer.exe consumer-cmake.kelreport.txt </dev/null
for host in cxx17 cxx20 disabled-cxx17 disabled-cxx20; do
    wine ./kel-scoped-timer-host-$host.exe scoped-$host </dev/null
done
listing="$(wine "$top/bin/kel-report.exe" list consumer-mingw.kelreport.txt </dev/null)"
echo "$listing"
grep -q Consumer <<<"$listing" || kel_fail "kel-report.exe does not list the report titled Consumer"
echo "$zip: files as expected; MSVC-style, mingw-w64 and CMake hosts linked against it ran under Wine"
