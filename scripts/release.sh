#!/usr/bin/env bash
# The plain builds: the library, its tests and its benchmarks in Release, as
# the README builds the library, without sanitizers, with GCC and again with
# Clang, warnings counting as errors. They see what the sanitizer builds of
# scripts/test.sh cannot: the code that an #if keeps for a build without a
# sanitizer, the warnings that only optimisation finds, and the library's
# code as a user's build makes it (optimised, inlined, no line table), on
# which the GCC build runs every test (the check of exit-time destructors
# reads the library's machine code, which inlining changes; the suite takes a
# few minutes without the sanitizers). The builds are the
# configure presets release-gcc and release-clang of CMakePresets.json, in
# build/release-gcc and build/release-clang unless OX_RELEASE_BUILD_DIR and
# OX_RELEASE_CLANG_BUILD_DIR name others; OX_DISCARD_BUILDS=1 removes each
# once it has passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_RELEASE_BUILD_DIR:-$root/build/release-gcc}
clang_build=${OX_RELEASE_CLANG_BUILD_DIR:-$root/build/release-clang}
jobs=${OX_JOBS:-$(nproc)}

"$root/scripts/bootstrap.sh"

# shellcheck source=build_stage.sh
. "$root/scripts/build_stage.sh"

stage release-gcc "$build"
stage release-clang "$clang_build" build-only
