#!/usr/bin/env bash
# Sets everything up, builds the library and its tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test with CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_TEST_BUILD_DIR:-$root/build/test}
jobs=${OX_JOBS:-$(nproc)}

"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOX_SANITIZE=ON -DOX_BUILD_BENCH=ON
cmake --build "$build" --parallel "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure --parallel "$jobs" --timeout 600
