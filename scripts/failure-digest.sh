#!/usr/bin/env bash
# Prints, after a CTest run in the build folder $1, the gtest failure lines
# of every test that failed there: their assertions and messages, without the
# logs around them. A run prints each test's output where it happened, far
# above the summary; this digest puts what failed at the end, where a reader
# of the log's tail sees it.
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
failed=$1/Testing/Temporary/LastTestsFailed.log
[ -f "$log" ] && [ -f "$failed" ] || exit 0
echo "==== what the failed tests reported ===="
cut -d: -f2- "$failed" | while IFS= read -r name; do
  echo "---- $name"
  awk -v name="$name" '
    # The whole name after "Test: ": the names of parameterised tests hold spaces.
    $0 ~ "^[0-9]+/[0-9]+ Test: " && substr($0, index($0, "Test: ") + 6) == name { inside = 1; next }
    !inside { next }
    /^<end of output>/ { exit }
    # The library'"'"'s own log lines (they open with the time of day).
    /^[0-9][0-9]:[0-9][0-9]\.[0-9][0-9]\./ { next }
    /: Failure$|WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|^\[  FAILED/ { printing = 1 }
    printing && /^\[----------\]/ { exit }
    printing { print; if (++lines >= 80) exit }
' "$log"
done
