#!/usr/bin/env bash
# Checks the Debian packages in dist/ without installing them: each one's
# control fields, its own synopsis and exact file list, the library's SONAME, symbols and
# development link, and lintian, which must report no error. Every warning
# lintian gives must be named in docs/packages.md, which lists them for users.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/packages/lib.sh

version="$(kel_project_version)"
arch="$(dpkg --print-architecture)"
libdir="usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
runtime=libkeltiming211
library=libKelTiming.211.so
work=build/packages/check-debian
rm -rf "$work"
mkdir -p "$work"

# deb_of package [architecture]
deb_of() {
    local file="dist/${1}_${version}_${2:-$arch}.deb"
    [ -f "$file" ] || kel_fail "$file is missing"
    echo "$file"
}

field() {
    dpkg-deb -f "$1" "$2"
}

# The package's files and links (not its directories), sorted, with each
# link's target.
file_list() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
        sed 's|^\./||' | LC_ALL=C sort
}

# package section expected-files (one a line, links as "name -> target")
# [architecture]
check_package() {
    local package="$1" section="$2" expected="$3" package_arch="${4:-$arch}"
    local deb
    deb="$(deb_of "$package" "$package_arch")"
    echo "$package: $(field "$deb" Version), $(field "$deb" Depends)"
    kel_expect_same "$package: Package" "$package" "$(field "$deb" Package)"
    kel_expect_same "$package: Version" "$version" "$(field "$deb" Version)"
    kel_expect_same "$package: Architecture" "$package_arch" "$(field "$deb" Architecture)"
    kel_expect_same "$package: Section" "$section" "$(field "$deb" Section)"
    kel_expect_same "$package: Priority" optional "$(field "$deb" Priority)"
    field "$deb" Maintainer | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' ||
        kel_fail "$package: Maintainer '$(field "$deb" Maintainer)' is not 'Name <address>'"
    # A synopsis and an extended description under it.
    [ "$(field "$deb" Description | wc -l)" -ge 3 ] ||
        kel_fail "$package: Description lacks an extended description"
    kel_expect_same "$package: files" "$(LC_ALL=C sort <<<"$expected")" "$(file_list "$deb")"
}

doc_files() {
    printf 'usr/share/doc/%s/changelog.gz\nusr/share/doc/%s/copyright\n' "$1" "$1"
}

check_package "$runtime" libs "$libdir/$library
$(doc_files "$runtime")"
check_package libkeltiming-dev libdevel "usr/include/KelTiming.h
usr/include/KelTiming.hpp
$libdir/cmake/KelTiming/KelTimingConfig.cmake
$libdir/cmake/KelTiming/KelTimingConfigVersion.cmake
$libdir/cmake/KelTiming/KelTimingTargets-release.cmake
$libdir/cmake/KelTiming/KelTimingTargets.cmake
$libdir/libKelTiming.so -> $library
$libdir/pkgconfig/keltiming.pc
$(doc_files libkeltiming-dev)"
check_package libkeltiming-fortran-dev libdevel "usr/include/keltiming.mod
$libdir/cmake/KelTiming/KelTimingFortranTargets-release.cmake
$libdir/cmake/KelTiming/KelTimingFortranTargets.cmake
$libdir/libKelTimingFortran.a
$(doc_files libkeltiming-fortran-dev)"
python_dir=usr/lib/python3/dist-packages/keltiming
check_package python3-keltiming python "$python_dir/__init__.py
$python_dir/_fallback.py
$python_dir/_installed.py
$python_dir/_library.py
$python_dir/_reports.py
$python_dir/_text.py
$python_dir/mpi.py
$(doc_files python3-keltiming)" all
check_package keltiming-tools devel "usr/bin/kel-report
$(doc_files keltiming-tools)"

# Each package says what it holds in a synopsis of its own.
synopses="$(for deb in dist/*.deb; do field "$deb" Description | head -n 1; done)"
kel_expect_same "synopses of the packages, each its own" "$(LC_ALL=C sort -u <<<"$synopses")" \
    "$(LC_ALL=C sort <<<"$synopses")"

# Depends: the C and C++ runtimes the binaries link, found by dpkg-shlibdeps;
# the development files need exactly this build of the library.
for package in "$runtime" keltiming-tools; do
    depends="$(field "$(deb_of "$package")" Depends)"
    for needed in libc6 libstdc++6; do
        grep -Eq "(^|, )${needed//+/\\+} \(>= [^)]+\)" <<<"$depends" ||
            kel_fail "$package: Depends '$depends' lacks a versioned $needed"
    done
done
kel_expect_same "libkeltiming-dev: Depends" "$runtime (= $version)" \
    "$(field "$(deb_of libkeltiming-dev)" Depends)"
# The module is read only by a gfortran of the format that wrote it.
grep -Eqx "libkeltiming-dev \(= $version\), gfortran-[0-9]+ \| gfortran-mod-[0-9]+" \
    <<<"$(field "$(deb_of libkeltiming-fortran-dev)" Depends)" ||
    kel_fail "libkeltiming-fortran-dev: Depends '$(field "$(deb_of libkeltiming-fortran-dev)" Depends)'"
kel_expect_same "python3-keltiming: Depends" "python3:any, $runtime (= $version)" \
    "$(field "$(deb_of python3-keltiming all)" Depends)"

# The library as packaged: its SONAME is its file name, and the symbols file
# lists exactly the functions it exports, each since this version.
dpkg-deb -x "$(deb_of "$runtime")" "$work/root"
dpkg-deb -e "$(deb_of "$runtime")" "$work/control"
soname="$(objdump -p "$work/root/$libdir/$library" | awk '$1 == "SONAME" { print $2 }')"
kel_expect_same "$library: SONAME" "$library" "$soname"
exported="$(nm -D --defined-only "$work/root/$libdir/$library" | awk '{ print " " $3 "@Base '"$version"'" }' |
    LC_ALL=C sort)"
kel_expect_same "$runtime: symbols file" "$library $runtime #MINVER#
$exported" "$(head -n 1 "$work/control/symbols"; tail -n +2 "$work/control/symbols" | LC_ALL=C sort)"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" ||
    kel_fail "$runtime: no ldconfig trigger"
zcat "$work/root/usr/share/doc/$runtime/changelog.gz" | head -n 1 | grep -q "^keltiming ($version) " ||
    kel_fail "$runtime: the changelog does not begin with version $version"

# lintian: no error; every warning listed in docs/packages.md.
lintian --fail-on error dist/*.deb >"$work/lintian.txt" 2>&1 || {
    cat "$work/lintian.txt" >&2
    kel_fail "lintian reports errors"
}
cat "$work/lintian.txt"
for tag in $(awk '$1 == "W:" { print $3 }' "$work/lintian.txt" | sort -u); do
    grep -q -- "\`$tag\`" docs/packages.md || kel_fail "lintian warning $tag is not listed in docs/packages.md"
done
echo "Debian packages of $version: fields, files, SONAME, symbols and lintian as expected"
