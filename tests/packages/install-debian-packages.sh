#!/usr/bin/env bash
# Installs the Debian packages in dist/ for real, as a user would (as root:
# apt-get install ./dist/*.deb), builds outside programs against them with no
# path given (cc main.c -lKelTiming; a CMake project's find_package), runs
# them and kel-report, then removes the packages again and checks that
# nothing of them is left. Skipped, with a message, when not run as root.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/packages/lib.sh

if [ "$(id -u)" -ne 0 ]; then
    echo "Not root: the install test of the Debian packages is skipped."
    exit 0
fi

version="$(kel_project_version)"
packages=(libkeltiming211 libkeltiming-dev keltiming-tools)
work="$PWD/build/packages/installed"
rm -rf "$work"
mkdir -p "$work"

export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg run may hold the lock for a while.
apt_options=(-y -q -o DPkg::Lock::Timeout=300)

for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        echo "Note: $package was installed before the test; the test replaces it and removes it."
    fi
done

remove_packages() {
    apt-get purge "${apt_options[@]}" "${packages[@]}" >"$work/remove.log" 2>&1 || {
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

# kel-report from keltiming-tools reads the report the C program wrote.
listing="$(kel-report list "$work/cc/consumer.kelreport.txt")"
echo "$listing"
grep -q Consumer <<<"$listing" || kel_fail "kel-report does not list the report titled Consumer"

trap - EXIT
remove_packages
leftover="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | grep ' installed$' || true)"
kel_expect_same "packages still installed after removal" "" "$leftover"
for file in /usr/include/KelTiming.h /usr/bin/kel-report; do
    [ ! -e "$file" ] || kel_fail "$file is left after removal"
done
if ldconfig -p | grep -q libKelTiming; then
    kel_fail "the loader cache still names libKelTiming after removal"
fi
echo "Debian packages of $version: installed, used from outside programs and removed"
