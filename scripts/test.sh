#!/usr/bin/env bash
# Sets everything up, builds the library, its tests and its benchmarks under
# AddressSanitizer and UndefinedBehaviorSanitizer with GCC and again with
# Clang, warnings counting as errors, and runs every test of both builds with
# CTest. The builds are the configure presets asan-gcc and asan-clang of
# CMakePresets.json, in their folders unless OX_TEST_BUILD_DIR and
# OX_TEST_CLANG_BUILD_DIR name others. With OX_DISCARD_BUILDS=1 a build
# whose tests passed is removed before the next one starts, so that the disk
# holds one sanitizer build at a time.
#
# Before anything else it says how much free disk the run needs, and stops
# there when the build folders' file system has less. The figures are the
# peaks measured from a fresh clone with an empty compiler cache (README):
# both builds and what ccache keeps of them, or the larger build and the
# cache with OX_DISCARD_BUILDS=1, rounded up with room for the files the
# tests write. What the build folders hold already is reused and counted as
# had.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_TEST_BUILD_DIR:-$root/build/test}
clang_build=${OX_TEST_CLANG_BUILD_DIR:-$build-clang}
jobs=${OX_JOBS:-$(nproc)}

need_gb=6
if [ "${OX_DISCARD_BUILDS:-0}" = 1 ]; then need_gb=4; fi
held_kb=0
for folder in "$build" "$clang_build"; do
  if [ -d "$folder" ]; then held_kb=$((held_kb + $(du -sk "$folder" | cut -f1))); fi
done
probe=$build
while [ ! -d "$probe" ]; do probe=$(dirname "$probe"); done
free_kb=$(df -Pk "$probe" | awk 'NR == 2 {print $4}')
free_gb=$(awk -v kb="$free_kb" 'BEGIN {printf "%.1f", kb * 1024 / 1e9}')
echo "$(basename "$0"): needs about $need_gb GB of free disk for its builds and the compiler cache;" \
  "$free_gb GB are free in $probe."
if [ $(((free_kb + held_kb) * 1024)) -lt $((need_gb * 1000000000)) ]; then
  echo "$(basename "$0"): stopped before building: free some disk, or set OX_TEST_BUILD_DIR to a folder on a larger one." >&2
  exit 1
fi

"$root/scripts/bootstrap.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# shellcheck source=build_stage.sh
. "$root/scripts/build_stage.sh"

stage asan-gcc "$build"
stage asan-clang "$clang_build"
