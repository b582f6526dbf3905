#!/usr/bin/env bash
# How ctest starts a Windows test program: under Wine. About once in a few thousand starts on a
# fresh prefix, Wine ends a program with status 1 before it printed anything at all, not even
# the test framework's first line, and with no message of its own. Such a start is tried once
# more, and the retry is said on stderr; a program that printed anything keeps its status.
set -uo pipefail
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2; do
  : >"$output"
  # Copies, not a pipe: a Wine process left running (the desktop window) may keep the copies'
  # input open, and nothing here waits for them.
  wine "$@" > >(tee -a "$output") 2> >(tee -a "$output" >&2)
  status=$?
  [ "$status" = 0 ] && exit 0
  [ -s "$output" ] || sleep 0.5  # what the program printed last may still be on its way
  if [ -s "$output" ] || [ "$attempt" = 2 ]; then exit "$status"; fi
  echo "run-test.sh: Wine ended $1 with status $status before it printed anything; starting it once more" >&2
done
