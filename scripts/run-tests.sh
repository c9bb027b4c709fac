#!/usr/bin/env bash
# Builds everything and runs every test suite: Linux, Windows (mingw-w64 and
# Wine), sanitizers, memcheck, fuzzing, the benchmark smoke run and the
# release packages.
# Installs missing Debian packages when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

kel_require_packages cmake ninja-build g++ libgtest-dev libbenchmark-dev \
    clang libclang-rt-14-dev valgrind pkgconf g++-mingw-w64-x86-64 wine wine64 binutils-mingw-w64-x86-64 lld-14 llvm-14 \
    gfortran python3 python3-dev python3-pip \
    openmpi-bin libopenmpi-dev \
    dpkg-dev lintian file unzip

for stage in scripts/stages/*.sh; do
    kel_banner "$(basename "$stage" .sh)"
    bash "$stage"
done
kel_banner "all suites passed"
