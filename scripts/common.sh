# Shared by scripts/run and scripts/test: install what a fresh Debian machine
# lacks, then configure and build a preset. Sourced, not run.

# qt6-translations-l10n: Qt's own dialogs in Chinese (the program and a test load them).
ZEL_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libusb-dev libgtest-dev libgmock-dev
              libbenchmark-dev ccache binutils qt6-translations-l10n)

die() {
    echo "error: $*" >&2
    exit 1
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "installing packages needs root or sudo: run as root, or install: $*"
    fi
}

ensure_packages() {
    local missing=() pkg
    for pkg in "${ZEL_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    command -v apt-get >/dev/null 2>&1 || die "apt-get not found; install these packages by hand: ${missing[*]}"
    echo "Installing missing packages: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q ||
        die "apt-get update failed"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" ||
        die "could not install: ${missing[*]}"
}

build_preset() {
    local preset=$1
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake --preset "$preset" "${launcher[@]}" || die "configuring the '$preset' build failed"
    cmake --build --preset "$preset" -j "$(nproc)" || die "building the '$preset' preset failed"
}
