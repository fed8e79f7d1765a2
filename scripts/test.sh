#!/usr/bin/env bash
# Sets everything up, builds the library, its tests and its benchmarks under
# AddressSanitizer and UndefinedBehaviorSanitizer with GCC and again with
# Clang, warnings counting as errors, and runs every test of both builds with
# CTest. The builds are the configure presets asan-gcc and asan-clang of
# CMakePresets.json, in their folders unless OX_TEST_BUILD_DIR and
# OX_TEST_CLANG_BUILD_DIR name others. With OX_DISCARD_BUILDS=1 a build
# whose tests passed is removed before the next one starts, so that the disk
# holds one sanitizer build at a time (about 20 GB each).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_TEST_BUILD_DIR:-$root/build/test}
clang_build=${OX_TEST_CLANG_BUILD_DIR:-$build-clang}
jobs=${OX_JOBS:-$(nproc)}

"$root/scripts/bootstrap.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# stage <configure preset (CMakePresets.json)> <build folder>
stage() {
  echo "test.sh: preset $1 in $2"
  cmake -S "$root" --preset "$1" -B "$2"
  cmake --build "$2" --parallel "$jobs"
  local status=0
  (cd "$2" && ctest --output-on-failure --parallel "$jobs" --timeout 600) || status=$?
  if [ "$status" != 0 ]; then
    "$root/scripts/failure-digest.sh" "$2"
    return "$status"
  fi
  if [ "${OX_DISCARD_BUILDS:-0}" = 1 ]; then rm -rf "$2"; fi
}

stage asan-gcc "$build"
stage asan-clang "$clang_build"
