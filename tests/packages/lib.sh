# Helpers of the package tests. They run from the repository's root on the
# packages that scripts/make-packages.sh left in dist/.

# The version the packages were built with: the project's own, from the
# packaging builds. Fails when there is none (under set -e, so does the
# caller that assigns it).
kel_project_version() {
    local version
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/packages/linux/CMakeCache.txt \
        build/packages/windows/CMakeCache.txt 2>/dev/null | head -n 1)"
    [ -n "$version" ] || kel_fail "no packaging build in build/packages: run scripts/make-packages.sh"
    echo "$version"
}

kel_fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# kel_expect_same WHAT EXPECTED ACTUAL: fails with both texts when they differ.
kel_expect_same() {
    if [ "$2" != "$3" ]; then
        printf 'FAILED: %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3" >&2
        exit 1
    fi
}
