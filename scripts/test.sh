#!/usr/bin/env bash
# Sets everything up, builds the library, its tests and its benchmarks under
# AddressSanitizer and UndefinedBehaviorSanitizer with GCC and again with
# Clang, warnings counting as errors, and runs every test of both builds with
# CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_TEST_BUILD_DIR:-$root/build/test}
clang_build=${OX_TEST_CLANG_BUILD_DIR:-$build-clang}
jobs=${OX_JOBS:-$(nproc)}

"$root/scripts/bootstrap.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# stage <build folder> <C compiler> <C++ compiler>
stage() {
  echo "test.sh: $2 / $3 in $1"
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOX_SANITIZE=ON -DOX_BUILD_BENCH=ON \
    -DOX_WERROR=ON -DCMAKE_C_COMPILER="$2" -DCMAKE_CXX_COMPILER="$3"
  cmake --build "$1" --parallel "$jobs"
  (cd "$1" && ctest --output-on-failure --parallel "$jobs" --timeout 600)
}

stage "$build" gcc g++
stage "$clang_build" clang clang++
