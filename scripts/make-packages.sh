#!/usr/bin/env bash
# Builds the release packages into dist/: the Debian packages libkeltiming211,
# libkeltiming-dev, libkeltiming-fortran-dev, libkeltimingmpi2,
# libkeltiming-mpi-dev, keltiming-ompt, python3-keltiming and keltiming-tools,
# and KelTiming-<version>-win64.zip (cross-built with mingw-w64). Release
# builds with warnings as errors, in build/packages/. The Linux build must
# build every part of its packages, and fails naming what it lacks. Arguments
# choose a part: `linux`, `windows` (both when none is given).
# KELTIMING_PACKAGE_MAINTAINER="Name <address>" in the environment names the
# Debian packages' maintainer. Installs missing Debian packages when run as
# root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(linux windows)

# What each part's build needs: Fortran, MPI, LLVM's OpenMP tool header,
# Python's headers and help2man for the Linux packages, and dpkg's tools for
# their dependencies.
needed=(cmake ninja-build g++)
for part in "${parts[@]}"; do
    case "$part" in
    linux) needed+=(gfortran libopenmpi-dev libomp-dev python3-dev help2man dpkg-dev file) ;;
    windows) needed+=(g++-mingw-w64-x86-64) ;;
    esac
done
kel_require_packages "${needed[@]}"

# The changelog in the Debian packages is dated by the last commit, so that
# packages of one commit say the same.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
    export SOURCE_DATE_EPOCH
fi

# build_part NAME GLOB CMAKE-ARGUMENTS...: configures and builds
# build/packages/NAME, runs cpack there and copies the packages matching GLOB
# into dist/.
build_part() {
    local name="$1" glob="$2"
    shift 2
    local dir="build/packages/$name"
    kel_banner "packages: $name"
    # GCC 12 reports a false -Wrestrict inside libstdc++'s string code at -O3
    # (GCC bug 105329, fixed in GCC 13), which warnings as errors would turn
    # into a failed Release build.
    cmake -S . -B "$dir" -G Ninja --fresh \
        -DCMAKE_BUILD_TYPE=Release \
        -DKELTIMING_WARNINGS_AS_ERRORS=ON \
        -DCMAKE_CXX_FLAGS=-Wno-restrict \
        -DBUILD_TESTING=OFF \
        -DKELTIMING_BUILD_EXAMPLES=OFF \
        ${KELTIMING_PACKAGE_MAINTAINER:+"-DKELTIMING_PACKAGE_MAINTAINER=$KELTIMING_PACKAGE_MAINTAINER"} \
        "$@"
    cmake --build "$dir" -j6
    rm -rf "$dir/packages"
    (cd "$dir" && cpack)
    mkdir -p dist
    rm -f dist/$glob
    cp "$dir"/packages/$glob dist/
}

for part in "${parts[@]}"; do
    case "$part" in
    linux)
        # /usr, so that the library goes to Debian's multiarch directory;
        # Debian's own Python, whose headers build the extension for the
        # python3 of python3-keltiming, whatever python3 comes first on PATH.
        build_part linux '*.deb' -DCMAKE_INSTALL_PREFIX=/usr -DKELTIMING_PACKAGES_COMPLETE=ON \
            -DPython3_EXECUTABLE=/usr/bin/python3
        ;;
    windows)
        build_part windows 'KelTiming-*-win64.zip' \
            --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake"
        ;;
    *)
        echo "usage: $0 [linux] [windows]" >&2
        exit 2
        ;;
    esac
done

kel_banner "packages in dist/"
ls -l dist
