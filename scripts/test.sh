#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the whole tree
# with clang, AddressSanitizer and UBSan, where every fuzzer runs briefly and
# the core and simulator tests run again, then the threaded ones under
# ThreadSanitizer, then the core tests built for Windows under Wine. The format
# of the sources is checked first.
# RN52_QUICK=1 skips all but the normal build (for a fast local loop).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

jobs=${RN52_JOBS:-2}
# The tree follows .clang-format; a difference fails before anything is built.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# The bootstrap installed every peer the tests talk to: a missing one fails.
export RN52_REQUIRE_PEERS=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" --timeout 600

if [ "${RN52_QUICK:-0}" != 1 ]; then
    # Everything again with clang, as the fuzz build (address and undefined
    # behaviour checks built in): it must stay warning-free, each fuzzer runs
    # briefly from its corpus so that none can rot unseen, and the core tests
    # run in it as the address-checked build.
    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DRN52_FUZZ=ON -DRN52_GUI=OFF >/dev/null
    cmake --build build-fuzz -j"$jobs"
    # One fuzzer per core at a time (each is single-threaded); any that fails
    # shows its whole output and fails the run.
    fuzz() {
        local work
        work=$(mktemp -d)
        build-fuzz/tests/fuzz/fuzz_$1 -max_total_time="${RN52_FUZZ_SECONDS:-30}" \
            -print_final_stats=1 "$work" tests/fuzz/corpus/$1 >"$work.log" 2>&1 ||
            { cat "$work.log"; rm -rf "$work" "$work.log"; return 1; }
        echo "fuzz_$1:"
        tail -n 3 "$work.log"
        rm -rf "$work" "$work.log"
    }
    targets=(modbus_rtu modbus_ascii virs modbus_tcp traffic cfg_file last_settings setting_checks telnet
        watch_config)
    for ((i = 0; i < ${#targets[@]}; i += jobs)); do
        pids=()
        for target in "${targets[@]:i:jobs}"; do
            fuzz "$target" &
            pids+=($!)
        done
        for pid in "${pids[@]}"; do wait "$pid"; done
    done

    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j"$jobs" -L core --timeout 900

    cmake -S . -B build-thread -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRN52_GUI=OFF -DRN52_SANITIZE=thread >/dev/null
    cmake --build build-thread -j"$jobs"
    # Only the tests that run threads (label core-threads): ThreadSanitizer finds
    # nothing in the others. The search plan's checks run on one thread and
    # take minutes under it.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir build-thread --output-on-failure --no-tests=error -j"$jobs" -L threads -E '^SearchPlan\.' \
        --timeout 900

    # The core tests cross-built for Windows, under Wine.
    scripts/test-windows.sh
fi
