#!/usr/bin/env bash
# Installs the Debian packages in dist/ for real, as a user would (as root:
# apt-get install ./dist/*.deb), builds outside programs against them with no
# path given (cc main.c -lKelTiming; a CMake project's find_package, also
# with COMPONENTS Fortran and MPI; gfortran and cc with the flags of
# pkg-config's keltiming-fortran and keltiming-mpi; import keltiming in
# Debian's Python, through its extension; a clang OpenMP host with the tool
# library), runs them, kel-report and man, then removes the packages again
# and checks that nothing of them is left. Skipped, with a message, when not
# run as root, and when a KelTiming package is installed already: a user's
# KelTiming is never replaced or removed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/packages/lib.sh

if [ "$(id -u)" -ne 0 ]; then
    echo "Not root: the install test of the Debian packages is skipped."
    exit 0
fi

repo="$PWD"
version="$(kel_project_version)"
packages=(libkeltiming211 libkeltiming-dev libkeltiming-fortran-dev libkeltimingmpi2 libkeltiming-mpi-dev
    keltiming-ompt python3-keltiming keltiming-tools)
libdir="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
work="$PWD/build/packages/installed"

# Any package of a KelTiming already here (of these names or another
# version's runtime, libkeltiming<version>) is the user's.
# dpkg-query fails when a name matches no package it knows.
installed_before="$({ dpkg-query -W -f='${Package} ${Status}\n' 'libkeltiming*' 'python3-keltiming' \
    'keltiming-tools' 'keltiming-ompt' 2>/dev/null || true; } | awk '$NF == "installed" { print $1 }' | tr '\n' ' ')"
if [ -n "$installed_before" ]; then
    echo "KelTiming packages are installed on this machine (${installed_before% }): the install test" \
        "leaves them alone and is skipped. Run it where none is installed."
    exit 0
fi

rm -rf "$work"
mkdir -p "$work"

export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg run may hold the lock for a while.
apt_options=(-y -q -o DPkg::Lock::Timeout=600)

# Purges those of the packages that are (still) installed: apt-get knows no
# purged package of a local file any more.
remove_packages() {
    local present=() package
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' && present+=("$package")
    done
    [ ${#present[@]} -gt 0 ] || return 0
    apt-get purge "${apt_options[@]}" "${present[@]}" >"$work/remove.log" 2>&1 || {
        cat "$work/remove.log" >&2
        return 1
    }
}
trap 'remove_packages || echo "FAILED: could not remove ${packages[*]}" >&2' EXIT

apt-get install "${apt_options[@]}" ./dist/*.deb >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    kel_fail "apt-get install ./dist/*.deb"
}
for package in "${packages[@]}"; do
    kel_expect_same "installed version of $package" "$version" \
        "$(dpkg-query -W -f='${Version}' "$package")"
done

# The plain way: the header from /usr/include, -lKelTiming through the
# development link, and the SONAME recorded in the program.
unset KEL_ENABLE_TIMING_ANALYSIS
mkdir "$work/cc"
cp tests/consumer/project/main.c "$work/cc/"
(
    cd "$work/cc"
    cc main.c -lKelTiming -o kel-consumer
    needed="$(objdump -p kel-consumer | awk '$1 == "NEEDED" && $2 ~ /KelTiming/ { print $2 }')"
    kel_expect_same "library recorded in a program linked with -lKelTiming" libKelTiming.211.so "$needed"
    ./kel-consumer consumer.kelreport.txt
)

# CMake: find_package(KelTiming) with no prefix given finds the package in
# the system's library directory, and its target points into /usr.
cmake -S tests/consumer/project -B "$work/cmake" -G Ninja \
    -DEXPECTED_VERSION="$version" -DEXPECTED_PREFIX=/usr >"$work/cmake.log" 2>&1 || {
    cat "$work/cmake.log" >&2
    kel_fail "configuring the outside CMake project against the installed packages"
}
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || {
    cat "$work/cmake.log" >&2
    kel_fail "building the outside CMake project against the installed packages"
}
"$work/cmake/kel-consumer" "$work/cmake/consumer.kelreport.txt"
for host in cxx17 cxx20 disabled-cxx17 disabled-cxx20; do
    "$work/cmake/kel-scoped-timer-host-$host" "$work/cmake/kel-scoped-timer-host-$host"
done

kel_expect_same "pkg-config --modversion keltiming" "$version" "$(pkg-config --modversion keltiming)"

# Fortran: find_package(KelTiming COMPONENTS Fortran) finds the module of
# libkeltiming-fortran-dev; the program times, reports and stops.
cmake -S tests/fortran/project -B "$work/fortran" -G Ninja >"$work/fortran.log" 2>&1 &&
    cmake --build "$work/fortran" >>"$work/fortran.log" 2>&1 || {
    cat "$work/fortran.log" >&2
    kel_fail "building the Fortran project against the installed packages"
}
"$work/fortran/kel-fortran-host" "$work/fortran/fortran.kelreport.txt" >/dev/null
grep -q '^Fortran host    ' "$work/fortran/fortran.kelreport.txt" ||
    kel_fail "the Fortran program wrote no report"

# Fortran without CMake: gfortran with keltiming-fortran's flags finds the
# module and links the module's library and the library.
mkdir "$work/gfortran"
(
    cd "$work/gfortran"
    # shellcheck disable=SC2046 # the flags are words
    gfortran "$repo/tests/fortran/project/FortranHost.f90" $(pkg-config --cflags --libs keltiming-fortran) \
        -o kel-fortran-host
    ./kel-fortran-host fortran.kelreport.txt >/dev/null
)
grep -q '^Fortran host    ' "$work/gfortran/fortran.kelreport.txt" ||
    kel_fail "the Fortran program built with pkg-config's flags wrote no report"

# MPI: a C program with keltiming-mpi's flags, and the CMake project of the
# component MPI with its C and Fortran programs, each on a few ranks. Open
# MPI refuses root unless told, starts no more ranks than cores unless told,
# and its single-copy transfer needs ptrace rights that containers lack.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 \
    OMPI_MCA_btl_vader_single_copy_mechanism=none
mkdir "$work/mpicc"
(
    cd "$work/mpicc"
    # shellcheck disable=SC2046 # the flags are words
    cc "$repo/tests/packages/MpiJobHost.c" $(pkg-config --cflags --libs keltiming-mpi) -o kel-mpi-job-host
    mpirun -np 2 ./kel-mpi-job-host job.kelreport.txt
)
cmake -S tests/packages/mpi-project -B "$work/mpi" -G Ninja -DSOURCE_DIR="$PWD" >"$work/mpi.log" 2>&1 &&
    cmake --build "$work/mpi" >>"$work/mpi.log" 2>&1 || {
    cat "$work/mpi.log" >&2
    kel_fail "building the MPI project against the installed packages"
}
(
    cd "$work/mpi"
    mpirun -np 3 ./kel-mpi-job-host job.kelreport.txt
    mpirun -np 3 ./kel-mpi-fortran-host
)

# OpenMP: a host built by clang with LLVM's OpenMP runtime, which loads the
# tool library from where keltiming-ompt put it, times its regions' threads
# under the timer open around them, as the tool library's own tests check.
clang_cxx="$(command -v clang++-14 || command -v clang++ || true)"
if [ -n "$clang_cxx" ]; then
    cmake -D IDIOM=tool -D "COMPILER=$clang_cxx" -D "SOURCE=$PWD/tests/openmp/OpenMPHost.cpp" \
        -D INCLUDE_DIR=/usr/include -D "LIBRARY=$libdir/libKelTiming.211.so" \
        -D "TOOL=$libdir/keltiming/libKelTimingOMPT.so" -D "WORK_DIR=$work/openmp" \
        -P tests/openmp/RunOpenMPHost.cmake >"$work/openmp.log" 2>&1 || {
        cat "$work/openmp.log" >&2
        kel_fail "the OpenMP host with the installed tool library"
    }
else
    echo "No clang++: the OpenMP host with the installed tool library is skipped."
fi

# Python: Debian's own Python imports the package of python3-keltiming,
# which finds the installed library and reaches it through its extension.
(
    cd "$work"
    KEL_ENABLE_TIMING_ANALYSIS=1 /usr/bin/python3 -c '
import keltiming
with keltiming.timer("Python"):
    pass
keltiming.report("python.kelreport.txt", "From Python")
print(keltiming.BINDING)
' >python.binding
)
grep -q '^From Python    ' "$work/python.kelreport.txt" || kel_fail "the Python program wrote no report"
kel_expect_same "keltiming.BINDING of python3-keltiming" native "$(cat "$work/python.binding")"

# The manual pages are where man looks.
for page in "1 kel-report" "7 keltiming"; do
    read -r section name <<<"$page"
    # shellcheck disable=SC2086 # the section is a word
    where="$(man -w $section "$name" 2>/dev/null || true)"
    kel_expect_same "man -w $section $name" "/usr/share/man/man$section/$name.$section.gz" "$where"
done

# kel-report from keltiming-tools reads the report the C program wrote.
listing="$(kel-report list "$work/cc/consumer.kelreport.txt")"
echo "$listing"
grep -q Consumer <<<"$listing" || kel_fail "kel-report does not list the report titled Consumer"

# Without libkeltiming-fortran-dev, find_package says what is missing.
apt-get purge "${apt_options[@]}" libkeltiming-fortran-dev >"$work/remove.log" 2>&1 || {
    cat "$work/remove.log" >&2
    kel_fail "apt-get purge libkeltiming-fortran-dev"
}
if cmake -S tests/fortran/project -B "$work/no-fortran" -G Ninja >"$work/no-fortran.log" 2>&1; then
    kel_fail "find_package(KelTiming COMPONENTS Fortran) succeeded without libkeltiming-fortran-dev"
fi
grep -q 'libkeltiming-fortran-dev' "$work/no-fortran.log" || {
    cat "$work/no-fortran.log" >&2
    kel_fail "find_package(KelTiming COMPONENTS Fortran) does not name the missing package"
}

# Without libkeltiming-mpi-dev, find_package says what is missing.
apt-get purge "${apt_options[@]}" libkeltiming-mpi-dev >"$work/remove.log" 2>&1 || {
    cat "$work/remove.log" >&2
    kel_fail "apt-get purge libkeltiming-mpi-dev"
}
if cmake -S tests/packages/mpi-project -B "$work/no-mpi" -G Ninja -DSOURCE_DIR="$PWD" -DWITH_FORTRAN=OFF \
    >"$work/no-mpi.log" 2>&1; then
    kel_fail "find_package(KelTiming COMPONENTS MPI) succeeded without libkeltiming-mpi-dev"
fi
grep -q 'libkeltiming-mpi-dev' "$work/no-mpi.log" || {
    cat "$work/no-mpi.log" >&2
    kel_fail "find_package(KelTiming COMPONENTS MPI) does not name the missing package"
}

trap - EXIT
remove_packages
leftover="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | grep ' installed$' || true)"
kel_expect_same "packages still installed after removal" "" "$leftover"
for file in /usr/include/KelTiming.h /usr/include/KelTimingMPI.h /usr/bin/kel-report \
    /usr/lib/python3/dist-packages/keltiming "$libdir/keltiming" "$libdir/fortran/"gfortran-mod-*/keltiming.mod \
    /usr/share/man/man1/kel-report.1.gz /usr/share/man/man7/keltiming.7.gz; do
    [ ! -e "$file" ] || kel_fail "$file is left after removal"
done
if ldconfig -p | grep -q libKelTiming; then
    kel_fail "the loader cache still names libKelTiming after removal"
fi
echo "Debian packages of $version: installed, used from outside programs and removed"
