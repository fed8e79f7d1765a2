#!/usr/bin/env bash
# Builds the libFuzzer program over the sequencer scanner and parser with
# clang (a small build of its own in build/fuzz) and runs it from a copy of
# the committed seeds. Arguments go to libFuzzer, e.g. -runs=10000000 or
# -max_total_time=20; without any, a short run of 20 seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${OX_JOBS:-8}

"$root/scripts/bootstrap.sh"

# The build is quiet unless it fails; then its whole output says why.
build_log=$(mktemp)
if ! { cmake -S "$root/testing/fuzz/seqparse" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_CXX_COMPILER=clang++ && cmake --build "$build" --parallel "$jobs"; } >"$build_log" 2>&1; then
  cat "$build_log"
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$root"/tests/data/oxAWG/oxAWGCompilerLib/fuzz_corpus/* "$corpus"/
if [ $# -eq 0 ]; then set -- -max_total_time=20; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"$build/fuzz_seqparse" -seed=1 -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
  "$@" "$corpus"
