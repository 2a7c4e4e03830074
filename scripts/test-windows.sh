#!/usr/bin/env bash
# Cross-builds the Windows test programs, rn52ctl.exe and rn52sim.exe with
# mingw-w64 into build-win/ and runs the tests under Wine (ctest label
# "wine"), in a Wine prefix of their own that is thrown away afterwards, with
# one wineserver for all of them. rn52ctl.exe talks to the Linux rn52sim of
# the normal build (build/, made here when missing). scripts/test.sh runs it
# in its full run; alone it needs scripts/bootstrap.sh to have run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${RN52_JOBS:-2}
host_sim=${RN52_HOST_SIM:-$PWD/build/sim/rn52sim}
if [ ! -x "$host_sim" ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs" --target rn52sim
fi
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DRN52_HOST_SIM="$host_sim" >/dev/null
cmake --build build-win -j"$jobs"

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# One wineserver for the whole run instead of one per program, and the prefix
# made once, before the tests start side by side. Wine's own background
# programs start here, with no test's output to hold open.
wine=$(command -v wine || echo /usr/lib/wine/wine64)
# Quiet: once COM7 has been used, the server prints every object it holds when
# the pty behind it goes away, thousands of lines no test reads.
"$wineserver" -p >/dev/null 2>&1
"$wine" wineboot --init >/dev/null 2>&1
ctest --test-dir build-win --output-on-failure --no-tests=error -j"$jobs" -L wine --timeout 600
