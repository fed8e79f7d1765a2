#!/usr/bin/env bash
# Builds the library and the test programs labelled "threads" with GCC and
# ThreadSanitizer in build/tsan (liboxAPI.so links the shared sanitizer
# runtime) and runs those tests with CTest. A data race, a lock-order
# inversion or any other report fails the run. The build is the configure
# preset tsan of CMakePresets.json (OX_TSAN_BUILD_DIR names another folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_TSAN_BUILD_DIR:-$root/build/tsan}
jobs=${OX_JOBS:-$(nproc)}

"$root/scripts/bootstrap.sh"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/testing/tsan.supp}

cmake -S "$root" --preset tsan -B "$build"
cmake --build "$build" --parallel "$jobs" --target oxAPI ox_threaded_tests
(cd "$build" && ctest --output-on-failure --parallel "$jobs" --timeout 600 -L threads)
