#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need,
# when they are missing. Runs as root or through sudo.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
    qt6-charts-dev libqt6opengl6-dev # Qt6Charts' CMake package needs Qt6OpenGL's
    libgtest-dev libgmock-dev
    nlohmann-json3-dev
    libtoml11-dev # the collector's configuration file (rn52ctl watch --config)
    socat python3-pymodbus python3-serial python3-serial-asyncio
    fonts-dejavu-core locales libc-l10n # libc-l10n: the system's error texts in Russian
    xvfb xauth imagemagick poppler-utils
    clang libclang-rt-14-dev clang-format
    ser2net
    libmosquitto-dev mosquitto openssl # rn52ctl watch --mqtt and its tests (openssl: mqtts)
    g++-mingw-w64-x86-64-posix wine wine64 tmux # the Windows build and its tests under Wine (tmux: a console)
    python3 # the man pages and the completion are made from --help
    dpkg-dev file man-db desktop-file-utils appstream lintian bash-completion # the package test
    shared-mime-info xdg-utils libfile-mimeinfo-perl # the .rnf file type in the package test (xdg-mime, mimetype)
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale tests run under ru_RU.UTF-8.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
    echo "bootstrap: generating ru_RU.UTF-8"
    as_root sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
fi
