#!/usr/bin/env bash
# Runs a command beside a CPU load: one busy process per core (OX_LOAD_PROCS
# sets another count), ended with the command, also when it fails or is
# interrupted. CI machines are shared and busy; a test that passes only on an
# idle machine fails there at random. Before a change to threads, polls,
# module steps or time-outs lands, run the suite this way, with twice as many
# CTest jobs as cores and each test three times:
#   scripts/under_load.sh ctest --test-dir build/test --parallel 32 \
#     --repeat until-fail:3 --timeout 600 --output-on-failure
# The command's exit status is this script's.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENTS]" >&2
  exit 2
fi
procs=${OX_LOAD_PROCS:-$(nproc)}
busy=()
stop_load() {
  if [ ${#busy[@]} -gt 0 ]; then kill "${busy[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$procs"); do
  # A shell loop that never sleeps: one core's worth of load.
  bash -c 'while :; do :; done' &
  busy+=("$!")
done
echo "under_load: $procs busy processes beside: $*" >&2
status=0
"$@" || status=$?
exit "$status"
