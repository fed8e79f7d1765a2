#!/usr/bin/env bash
# Runs one fuzz target of fuzz/ for as long as asked: builds it with clang
# (libFuzzer, ASan, UBSan; the whole library instrumented, in build/fuzz)
# and runs it from a copy of its committed seeds. Arguments after the
# target's name go to libFuzzer, e.g.
#   scripts/fuzz_target.sh frames -runs=10000000
#   scripts/fuzz_target.sh binmsg_connection -max_total_time=1800
# without any, a run of 20 seconds. With OX_FUZZ_FIXED_INPUTS=COUNT it
# instead runs the seeds and then COUNT inputs that scripts/fuzz_inputs.py
# mutates from them for the seed OX_FUZZ_SEED (default 1), each once, with no
# guidance by coverage: the same inputs in every run (scripts/fuzz.sh does so
# for the targets whose coverage differs from run to run, listed there). Every
# input is held to OX_FUZZ_INPUT_SECONDS (default 60, as in the replay
# tests; far above the slowest seed, so that a loaded machine never trips
# it): a slower one fails the run as a crash does. Inputs that crash, hang
# or run slow are kept in build/fuzz/artifacts/<target>/; add them to
# fuzz/corpus/<target>/ as regression seeds once mended.
# OX_FUZZ_KEEP_CORPUS=1 keeps the corpus the run grew in
# build/fuzz/corpus/<target>/ and starts from it next time.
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

artifacts=$build/artifacts/$target
mkdir -p "$artifacts"

# The fuzzer starts as the same process image wherever the checkout lies and
# whoever runs it: from a folder of fixed name length, with relative paths
# in its arguments and a fixed environment, at a fixed stack limit. Every
# byte of the environment and the arguments moves the stack, the stack
# limit moves where the mappings go, and with a fixed address layout
# (scripts/fuzz.sh) the addresses the code compares and hashes then decide
# which inputs libFuzzer makes: a build folder one letter longer ran other
# inputs of the same seed.
run=$(mktemp -d /tmp/ox_fuzz_run.XXXXXX)
trap 'rm -rf "$run"' EXIT
ln -s "$build/fuzz/fuzz_$target" "$run/fuzzer"
ln -s "$artifacts" "$run/artifacts"
ln -s "$root/fuzz/corpus/$target" "$run/seeds"
ulimit -S -s 8192 2>/dev/null || true
fuzzer() {
  (cd "$run" && exec env -i PATH=/usr/bin:/bin HOME="$run" USER=fuzz LC_ALL=C \
    ASAN_OPTIONS="$ASAN_OPTIONS" UBSAN_OPTIONS="$UBSAN_OPTIONS" ./fuzzer "$@")
}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ $# -eq 0 ] && [ -z "${OX_FUZZ_FIXED_INPUTS:-}" ]; then set -- -max_total_time=20; fi
# Memory: besides the bound on the whole process (-rss_limit_mb, far above
# the 300 to 550 MB the runs reach), any one allocation of 512 MB or more
# fails the input as a crash does (-malloc_limit_mb), in the runs on fixed
# inputs as in the guided ones. A count or size read from the input that
# sizes memory before it is checked against what the input can hold shows
# there at once, even where the memory is never touched or the allocation
# would succeed; the largest the readers may take by their own bounds (256
# MB: an inflated MAT element, a scope record) stays below it.
set -- -timeout="${OX_FUZZ_INPUT_SECONDS:-60}" -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -artifact_prefix=artifacts/ "$@"

if [ -n "${OX_FUZZ_FIXED_INPUTS:-}" ]; then
  mkdir "$run/inputs"
  "$root/scripts/fuzz_inputs.py" "${OX_FUZZ_SEED:-1}" "$OX_FUZZ_FIXED_INPUTS" "$root/fuzz/corpus/$target" "$run/inputs"
  # Files named one by one: libFuzzer runs each once and fuzzes nothing.
  fuzzer "$@" $(cd "$run" && echo seeds/* inputs/*)
  exit
fi

if [ "${OX_FUZZ_KEEP_CORPUS:-0}" = 1 ]; then
  mkdir -p "$build/corpus/$target"
  ln -s "$build/corpus/$target" "$run/corpus"
else
  mkdir "$run/corpus"
fi
cp "$root/fuzz/corpus/$target"/* "$run/corpus"/
fuzzer -print_final_stats=1 "$@" corpus
