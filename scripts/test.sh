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

# shellcheck source=build_stage.sh
. "$root/scripts/build_stage.sh"

stage asan-gcc "$build"
stage asan-clang "$clang_build"
