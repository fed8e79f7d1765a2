# Sourced by scripts/test.sh and scripts/release.sh (which set root and jobs):
# one build of a configure preset of CMakePresets.json, its tests run with
# CTest unless the third argument is "build-only". A failed run ends with the
# digest of what each failed test reported; with OX_DISCARD_BUILDS=1 a build
# that passed is removed before the next one starts.
#
#   stage <configure preset> <build folder> [build-only]
stage() {
  echo "$(basename "$0"): preset $1 in $2"
  cmake -S "$root" --preset "$1" -B "$2"
  cmake --build "$2" --parallel "$jobs"
  if [ "${3:-}" != build-only ]; then
    local status=0
    (cd "$2" && ctest --output-on-failure --parallel "$jobs" --timeout 600) || status=$?
    if [ "$status" != 0 ]; then
      "$root/scripts/failure-digest.sh" "$2"
      return "$status"
    fi
  fi
  if [ "${OX_DISCARD_BUILDS:-0}" = 1 ]; then rm -rf "$2"; fi
}
