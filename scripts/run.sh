#!/usr/bin/env bash
# Builds the program and starts it on the built-in simulated counter.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${RN52_JOBS:-2}"

if [ -x build/ui/cfgrn52 ]; then
    exec build/ui/cfgrn52 --demo "$@"
fi

# Without the window: a simulated counter on a pseudo-terminal and a first exchange.
link=$(mktemp -u /tmp/rn52sim.XXXXXX)
build/sim/rn52sim --link "$link" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
if [ -x build/cli/rn52ctl ]; then
    build/cli/rn52ctl -p "$link" info
    build/cli/rn52ctl -p "$link" read
else
    build/tests/bench/bench_engine --port "$link" --once
fi
