#!/usr/bin/env bash
# Installs the built library into a temporary prefix, builds a plain-C user
# program against the installation once through pkg-config and once through
# find_package(oxAPI), and runs both against the simulated data server.
#
#   install_consumer_test.sh BUILD_DIR SOURCE_DIR C_COMPILER OXSIMSERVER [FLAGS...]
#
# FLAGS are the compile and link flags a program needs to load this build of
# the library (the sanitizer runtimes of a sanitized build).
set -euo pipefail
build=$1 source=$2 cc=$3 simserver=$4
shift 4
flags=("$@")
here=$source/tests/install
device=dev8047

work=$(mktemp -d "$build/install-test.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix

echo "== install into $prefix"
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
pc=$(find "$prefix" -name oxAPI.pc)
[ -n "$pc" ] || { echo "no oxAPI.pc installed" >&2; exit 1; }
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir oxAPI)
# The soname link chain: the development link, the soname, the real file.
soname=$(readelf -d "$libdir/liboxAPI.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$(readlink "$libdir/liboxAPI.so")" = "$soname" ] || { echo "liboxAPI.so does not point at $soname" >&2; exit 1; }
[ -f "$libdir/$(readlink "$libdir/$soname")" ] || { echo "$soname does not point at the library" >&2; exit 1; }

echo "== build through pkg-config"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror "${flags[@]}" "$here/consumer/consumer.c" -o "$work/consumer-pc" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs oxAPI)

echo "== build through find_package(oxAPI)"
cmake -S "$here/consumer" -B "$work/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]}" \
  -DCMAKE_C_COMPILER_LAUNCHER= >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null

echo "== start the simulated data server"
# The file exists before the server starts, so that reading it never races
# the redirection of the server's output.
: >"$work/server.out"
"$simserver" --port 0 --device "$device" --rate 0 >>"$work/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.out" >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "the simulated data server did not report its port" >&2; exit 1; }

echo "== run the pkg-config build (LD_LIBRARY_PATH)"
LD_LIBRARY_PATH=$libdir "$work/consumer-pc" 127.0.0.1 "$port" "$device"
echo "== run the find_package build (run path set by CMake)"
"$work/consumer-cmake/ox_install_consumer" 127.0.0.1 "$port" "$device"
echo "== done"
