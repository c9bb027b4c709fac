#!/usr/bin/env bash
# Checks the Debian packages in dist/ without installing them: each one's
# control fields, its own synopsis and exact file list, the libraries'
# SONAMEs, symbols and development links, what the plugin and the Python
# extension link, the manual pages, and lintian, which must report no error.
# Every warning lintian gives must be named in docs/packages.md, which lists
# them for users.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/packages/lib.sh

version="$(kel_project_version)"
arch="$(dpkg --print-architecture)"
libdir="usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
runtime=libkeltiming211
library=libKelTiming.211.so
mpi_runtime=libkeltimingmpi2
mpi_library=libKelTimingMPI.so.2
python_version="$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
python_extension="_native$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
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
usr/share/man/man7/keltiming.7.gz
$(doc_files libkeltiming-dev)"
# The modules lie in Debian's directory of the module format that the
# package depends on.
module_format="$(field "$(deb_of libkeltiming-fortran-dev)" Depends | grep -o 'gfortran-mod-[0-9]*' || true)"
[ -n "$module_format" ] || kel_fail "libkeltiming-fortran-dev depends on no gfortran-mod-<format>"
fmoddir="$libdir/fortran/$module_format"
check_package libkeltiming-fortran-dev libdevel "$fmoddir/keltiming.mod
$libdir/cmake/KelTiming/KelTimingFortranTargets-release.cmake
$libdir/cmake/KelTiming/KelTimingFortranTargets.cmake
$libdir/libKelTimingFortran.a
$libdir/pkgconfig/keltiming-fortran.pc
$(doc_files libkeltiming-fortran-dev)"
check_package "$mpi_runtime" libs "$libdir/$mpi_library -> libKelTimingMPI.so.$version
$libdir/libKelTimingMPI.so.$version
$(doc_files "$mpi_runtime")"
check_package libkeltiming-mpi-dev libdevel "usr/include/KelTimingMPI.h
$libdir/cmake/KelTiming/KelTimingMPITargets-release.cmake
$libdir/cmake/KelTiming/KelTimingMPITargets.cmake
$fmoddir/keltiming_mpi.mod
$libdir/libKelTimingMPI.so -> $mpi_library
$libdir/libKelTimingMPIFortran.a
$libdir/pkgconfig/keltiming-mpi.pc
$(doc_files libkeltiming-mpi-dev)"
check_package keltiming-ompt libs "$libdir/keltiming/libKelTimingOMPT.so
$(doc_files keltiming-ompt)"
python_dir=usr/lib/python3/dist-packages/keltiming
check_package python3-keltiming python "$python_dir/__init__.py
$python_dir/_fallback.py
$python_dir/_installed.py
$python_dir/_library.py
$python_dir/$python_extension
$python_dir/_reports.py
$python_dir/_text.py
$python_dir/mpi.py
$(doc_files python3-keltiming)"
check_package keltiming-tools devel "usr/bin/kel-report
usr/share/man/man1/kel-report.1.gz
$(doc_files keltiming-tools)"

# Each package says what it holds in a synopsis of its own.
synopses="$(for deb in dist/*.deb; do field "$deb" Description | head -n 1; done)"
kel_expect_same "synopses of the packages, each its own" "$(LC_ALL=C sort -u <<<"$synopses")" \
    "$(LC_ALL=C sort <<<"$synopses")"

# Depends: the C and C++ runtimes the binaries link, found by dpkg-shlibdeps;
# the development files need exactly this build of the library.
# versioned PACKAGE DEPENDENCY...: fails unless PACKAGE depends on a version
# of each.
versioned() {
    local package="$1" depends needed
    shift
    depends="$(field "$(deb_of "$package")" Depends)"
    for needed in "$@"; do
        grep -Eq "(^|, )${needed//+/\\+} \(>= [^)]+\)" <<<"$depends" ||
            kel_fail "$package: Depends '$depends' lacks a versioned $needed"
    done
}
versioned "$runtime" libc6 libstdc++6
versioned keltiming-tools libc6 libstdc++6
# The MPI library: its MPI's runtime, and exactly this build of the library,
# which has no shlibs file for dpkg-shlibdeps to read.
versioned "$mpi_runtime" libc6 libstdc++6 libopenmpi3
grep -Eq "^$runtime \(= $version\), " <<<"$(field "$(deb_of "$mpi_runtime")" Depends)" ||
    kel_fail "$mpi_runtime: Depends '$(field "$(deb_of "$mpi_runtime")" Depends)' lacks $runtime (= $version)"
# The plugin: the library and the C library; the OpenMP runtime that loads it
# is recommended, the one of the LLVM whose header built it.
versioned keltiming-ompt libc6
grep -Eq "^$runtime \(= $version\), " <<<"$(field "$(deb_of keltiming-ompt)" Depends)" ||
    kel_fail "keltiming-ompt: Depends '$(field "$(deb_of keltiming-ompt)" Depends)' lacks $runtime (= $version)"
# Its description names the file where it is, for OMP_TOOL_LIBRARIES.
field "$(deb_of keltiming-ompt)" Description | grep -qF " /$libdir/keltiming/libKelTimingOMPT.so." ||
    kel_fail "keltiming-ompt: the description does not name /$libdir/keltiming/libKelTimingOMPT.so"
grep -Eqx "libomp5-[0-9]+" <<<"$(field "$(deb_of keltiming-ompt)" Recommends)" ||
    kel_fail "keltiming-ompt: Recommends '$(field "$(deb_of keltiming-ompt)" Recommends)'"
grep -Eqx "$mpi_runtime \(= $version\), libkeltiming-dev \(= $version\), libopenmpi-dev, gfortran-[0-9]+ \| $module_format" \
    <<<"$(field "$(deb_of libkeltiming-mpi-dev)" Depends)" ||
    kel_fail "libkeltiming-mpi-dev: Depends '$(field "$(deb_of libkeltiming-mpi-dev)" Depends)'"

kel_expect_same "libkeltiming-dev: Depends" "$runtime (= $version)" \
    "$(field "$(deb_of libkeltiming-dev)" Depends)"
# The module is read only by a gfortran of the format that wrote it.
grep -Eqx "libkeltiming-dev \(= $version\), gfortran-[0-9]+ \| gfortran-mod-[0-9]+" \
    <<<"$(field "$(deb_of libkeltiming-fortran-dev)" Depends)" ||
    kel_fail "libkeltiming-fortran-dev: Depends '$(field "$(deb_of libkeltiming-fortran-dev)" Depends)'"
# The extension serves the one Python version whose headers built it.
python_next="${python_version%.*}.$((${python_version#*.} + 1))"
python_depends="$(field "$(deb_of python3-keltiming)" Depends)"
grep -Eq "^python3 \(>= ${python_version//./\\.}~\), python3 \(<< ${python_next//./\\.}\), $runtime \(= $version\), " \
    <<<"$python_depends" || kel_fail "python3-keltiming: Depends '$python_depends'"
versioned python3-keltiming libc6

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

# The MPI library likewise, with a shlibs file too, as its SONAME has the
# usual form.
for package in "$mpi_runtime" libkeltiming-mpi-dev keltiming-ompt python3-keltiming keltiming-tools \
    libkeltiming-dev; do
    dpkg-deb -x "$(deb_of "$package")" "$work/root"
done
dpkg-deb -e "$(deb_of "$mpi_runtime")" "$work/mpi-control"
soname="$(objdump -p "$work/root/$libdir/libKelTimingMPI.so.$version" | awk '$1 == "SONAME" { print $2 }')"
kel_expect_same "$mpi_library: SONAME" "$mpi_library" "$soname"
exported="$(nm -D --defined-only "$work/root/$libdir/libKelTimingMPI.so.$version" |
    awk '{ print " " $3 "@Base '"$version"'" }' | LC_ALL=C sort)"
kel_expect_same "$mpi_runtime: symbols file" "$mpi_library $mpi_runtime #MINVER#
$exported" "$(head -n 1 "$work/mpi-control/symbols"; tail -n +2 "$work/mpi-control/symbols" | LC_ALL=C sort)"
kel_expect_same "$mpi_runtime: shlibs file" "libKelTimingMPI 2 $mpi_runtime (>= $version)" \
    "$(cat "$work/mpi-control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$work/mpi-control/triggers" ||
    kel_fail "$mpi_runtime: no ldconfig trigger"

# needed FILE: the libraries FILE names as NEEDED, one a line.
needed() {
    objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }' | LC_ALL=C sort
}
# The plugin and the extension carry no search path of their own: the
# library they reach lies in the loader's directory. The plugin links the
# library and the C library, no OpenMP runtime (the program's loads it); the
# extension links no library of ours (it calls the functions whose addresses
# the package's loader gives it).
for binary in "$libdir/keltiming/libKelTimingOMPT.so" "$python_dir/$python_extension"; do
    if objdump -p "$work/root/$binary" | grep -Eq '^ *(RPATH|RUNPATH) '; then
        kel_fail "$binary has a search path of its own"
    fi
done
kel_expect_same "libKelTimingOMPT.so: NEEDED" "$library
libc.so.6" "$(needed "$work/root/$libdir/keltiming/libKelTimingOMPT.so")"
if needed "$work/root/$python_dir/$python_extension" | grep -q KelTiming; then
    kel_fail "$python_extension links a library of KelTiming's"
fi

# The manual pages: man formats them without a warning, kel-report(1) from
# kel-report's own help down to its last line, and keltiming(7) with this
# build's paths.
for page in usr/share/man/man1/kel-report.1.gz usr/share/man/man7/keltiming.7.gz; do
    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
        "$work/root/$page" 2>&1 >/dev/null)"
    kel_expect_same "$page: man's warnings" "" "$warnings"
done
# man fills the page's lines: the help's last line is compared with blanks
# run together.
page="$(LC_ALL=C MANWIDTH=250 man -l "$work/root/usr/share/man/man1/kel-report.1.gz" 2>/dev/null)"
last_line="$("$work/root/usr/bin/kel-report" --help | tail -n 1 | tr -s ' ' ' ')"
grep -qF -- "$last_line" <<<"$(tr -s ' \n' '  ' <<<"$page")" ||
    kel_fail "kel-report(1) lacks the help's last line: $last_line"
grep -q 'KelTiming reports' <<<"$(head -n 5 <<<"$page")" || kel_fail "kel-report(1) has no NAME of its own"
zcat "$work/root/usr/share/man/man7/keltiming.7.gz" | grep -q "/$libdir/keltiming/libKelTimingOMPT.so" ||
    kel_fail "keltiming(7) does not name the installed tool library"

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
