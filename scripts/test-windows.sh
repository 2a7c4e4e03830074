#!/usr/bin/env bash
# Cross-builds the Windows test programs with mingw-w64 into
# build-win/ and runs them under Wine (ctest label "wine"), in a Wine prefix
# of their own that is thrown away afterwards. scripts/test.sh runs it in its
# full run; alone it needs scripts/bootstrap.sh to have run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${RN52_JOBS:-2}
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-win -j"$jobs"

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# The prefix is made once, before the tests start side by side.
wine=$(command -v wine || echo /usr/lib/wine/wine64)
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
ctest --test-dir build-win --output-on-failure -j"$jobs" -L wine --timeout 600
