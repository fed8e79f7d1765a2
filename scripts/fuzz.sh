#!/usr/bin/env bash
# Builds every fuzz target of fuzz/ with clang (libFuzzer, ASan, UBSan) in
# build/fuzz and runs each on its committed seeds plus fresh inputs for a
# bounded time: OX_FUZZ_SECONDS per target (default 20), OX_FUZZ_PARALLEL
# targets at a time (default 3). A crash, a sanitizer report, an input that
# takes longer than OX_FUZZ_INPUT_SECONDS (default 5, libFuzzer's -timeout)
# or a run that does not end in time fails it, with that target's log.
# One line per target tells inputs run and coverage reached. The build is the
# configure preset fuzz of CMakePresets.json (OX_FUZZ_BUILD_DIR names another
# folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${OX_JOBS:-$(nproc)}
seconds=${OX_FUZZ_SECONDS:-20}
parallel=${OX_FUZZ_PARALLEL:-3}

"$root/scripts/bootstrap.sh"
build_log=$(mktemp)
if ! { cmake -S "$root" --preset fuzz -B "$build" &&
       cmake --build "$build" --parallel "$jobs" --target fuzz_all; } >"$build_log" 2>&1; then
  cat "$build_log"
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
targets=$(cd "$root/fuzz" && ls ./*.cpp | sed 's|./||; s|\.cpp$||')
export OX_FUZZ_SKIP_BUILD=1 OX_FUZZ_BUILD_DIR="$build" root logs seconds
# A target that does not end within its time and a margin counts as hung.
printf '%s\n' $targets | xargs -P "$parallel" -I{} sh -c \
  'timeout --kill-after=10 $((seconds + 60)) "$root/scripts/fuzz_target.sh" {} -max_total_time=$seconds \
     >"$logs/{}.log" 2>&1; echo $? >"$logs/{}.rc"'

failed=0
for t in $targets; do
  rc=$(cat "$logs/$t.rc")
  runs=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$logs/$t.log" | grep -Eo '[0-9]+$' || echo '?')
  cov=$(grep -Eo '#[0-9]+[[:space:]]+DONE[[:space:]]+cov: [0-9]+ ft: [0-9]+' "$logs/$t.log" | sed 's/.*DONE *//' || true)
  printf 'fuzz %-18s rc=%s inputs=%s %s\n' "$t" "$rc" "$runs" "$cov"
  if [ "$rc" != 0 ]; then
    failed=1
    echo "---- $t ----"
    tail -n 80 "$logs/$t.log"
  fi
done
exit $failed
