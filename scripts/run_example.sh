#!/usr/bin/env bash
# The first thing to run on a fresh machine: installs what the build needs,
# builds the library, the simulated data server and the examples,
# starts the server on loopback, runs the client against it and shuts
# everything down again.
#
#   scripts/run_example.sh [SECONDS]
#
# SECONDS is how long the client polls samples (default 3). The build uses
# every core (nproc) unless OX_JOBS says how many.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_EXAMPLE_BUILD_DIR:-$root/build/example}
seconds=${1:-3}
device=dev8047
rate=1000

say() { printf '\n== %s\n' "$*"; }

say "Installing the build's packages (only what is missing)"
"$root/scripts/bootstrap.sh"

jobs=${OX_JOBS:-$(nproc)}
say "Building liboxAPI, the simulated data server and the examples in $build ($jobs jobs)"
configure_log=$(mktemp)
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOX_BUILD_TESTS=OFF -DOX_BUILD_BENCH=OFF \
     >"$configure_log" 2>&1; then
  cat "$configure_log" >&2
  rm -f "$configure_log"
  echo "Configuring the build failed (the messages above say why)." >&2
  exit 1
fi
rm -f "$configure_log"
# Ninja shows its progress on one line in a terminal and every step otherwise;
# a failed step prints its command and the compiler's messages.
if ! cmake --build "$build" --parallel "$jobs" --target oxAPI oxsimserver ox_example_client ox_example_sweep \
     ox_example_daq ox_example_awg; then
  echo "The build failed (the compiler's messages are above)." >&2
  exit 1
fi

say "Starting the simulated data server on 127.0.0.1 (device $device, $rate samples/s)"
server_out=$(mktemp)
"$build/testing/simserver/oxsimserver" --port 0 --device "$device" --rate "$rate" >"$server_out" 2>&1 &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$server_out"
}
trap stop_server EXIT

port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$server_out")
  [ -n "$port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$server_out" >&2
    echo "The simulated data server did not start." >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The simulated data server did not report its port." >&2
  exit 1
fi
echo "listening on port $port"

say "Running the example client (examples/poll_client/poll_client.c)"
"$build/examples/poll_client/ox_example_client" 127.0.0.1 "$port" "$device" "$seconds"

say "Stopping the simulated data server"
stop_server
trap - EXIT
echo "Done."
