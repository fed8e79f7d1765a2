#!/usr/bin/env bash
# Builds the library and the test programs labelled "threads" with GCC and
# ThreadSanitizer in build/tsan (liboxAPI.so links the shared sanitizer
# runtime) and runs those tests with CTest. A data race, a lock-order
# inversion or any other report fails the run. Reports go to files in
# build/tsan/tsan-reports, one per process that made one, and are printed
# when the run fails: a test's child process may have closed its standard
# error, and its report would be lost there. The build is the configure
# preset tsan of CMakePresets.json (OX_TSAN_BUILD_DIR names another folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_TSAN_BUILD_DIR:-$root/build/tsan}
jobs=${OX_JOBS:-$(nproc)}

"$root/scripts/bootstrap.sh"
reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/testing/tsan.supp}:log_path=$reports/report"

cmake -S "$root" --preset tsan -B "$build"
cmake --build "$build" --parallel "$jobs" --target oxAPI ox_threaded_tests
status=0
(cd "$build" && ctest --output-on-failure --parallel "$jobs" --timeout 600 -L threads) || status=$?
[ "$status" = 0 ] || "$root/scripts/failure-digest.sh" "$build"
# A report of a process whose exit nobody checked fails the run as well.
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "---- $report ----"
    cat "$report"
  done
  [ "$status" != 0 ] || status=1
fi
exit "$status"
