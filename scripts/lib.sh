# Helpers shared by the project's scripts.

kel_banner() {
    printf '\n==== %s ====\n' "$*"
}

# apt-get's options in every script that installs: a machine that is still
# updating itself holds dpkg's lock for a while, so wait for it instead of
# failing at once.
kel_apt_options=(-o DPkg::Lock::Timeout=600)

# Installs the Debian packages that are missing (as root), or prints the exact
# command and fails.
# apt-get update waits for no lock (the lock timeout is dpkg's): while
# another run holds the package lists, it is tried again, for 10 minutes.
kel_apt_update() {
    local waited=0 output
    while ! output=$(apt-get update -qq "${kel_apt_options[@]}" 2>&1); do
        if ! grep -q 'Could not get lock' <<<"$output" || [ "$waited" -ge 600 ]; then
            printf '%s\n' "$output" >&2
            return 1
        fi
        sleep 5
        waited=$((waited + 5))
    done
}

kel_require_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        echo "Installing ${missing[*]} (waiting up to 10 minutes for another apt or dpkg run)" >&2
        kel_apt_update
        apt-get install -y -qq "${kel_apt_options[@]}" "${missing[@]}"
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
}
