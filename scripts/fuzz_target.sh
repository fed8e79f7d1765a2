#!/usr/bin/env bash
# Runs one fuzz target of fuzz/ for as long as asked: builds it with clang
# (libFuzzer, ASan, UBSan; the whole library instrumented, in build/fuzz)
# and runs it from a copy of its committed seeds. Arguments after the
# target's name go to libFuzzer, e.g.
#   scripts/fuzz_target.sh frames -runs=10000000
#   scripts/fuzz_target.sh binmsg_connection -max_total_time=1800
# without any, a run of 20 seconds. Every input is held to
# OX_FUZZ_INPUT_SECONDS (default 5, as in the replay tests): a slower one
# fails the run as a crash does. Inputs that crash, hang or run slow are kept in
# build/fuzz/artifacts/<target>/; add them to fuzz/corpus/<target>/ as
# regression seeds once mended. OX_FUZZ_KEEP_CORPUS=1 keeps the corpus the
# run grew in build/fuzz/corpus/<target>/ and starts from it next time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${OX_JOBS:-$(nproc)}

if [ $# -lt 1 ]; then
  echo "usage: $0 TARGET [libFuzzer arguments]; targets: $(cd "$root/fuzz" && ls ./*.cpp | sed 's|./||; s|\.cpp||' | tr '\n' ' ')" >&2
  exit 2
fi
target=$1
shift
if [ ! -f "$root/fuzz/$target.cpp" ]; then
  echo "$0: no fuzz target $target" >&2
  exit 2
fi

# Building is skipped when the caller (scripts/fuzz.sh) built every target.
if [ "${OX_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  "$root/scripts/bootstrap.sh"
  build_log=$(mktemp)
  if ! { cmake -S "$root" --preset fuzz -B "$build" &&
         cmake --build "$build" --parallel "$jobs" --target "fuzz_$target"; } >"$build_log" 2>&1; then
    cat "$build_log"
    rm -f "$build_log"
    exit 1
  fi
  rm -f "$build_log"
fi

if [ "${OX_FUZZ_KEEP_CORPUS:-0}" = 1 ]; then
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
else
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
fi
cp "$root/fuzz/corpus/$target"/* "$corpus"/
artifacts=$build/artifacts/$target
mkdir -p "$artifacts"
if [ $# -eq 0 ]; then set -- -max_total_time=20; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/fuzz_$target" -timeout="${OX_FUZZ_INPUT_SECONDS:-5}" -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$corpus"
