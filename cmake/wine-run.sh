#!/usr/bin/env bash
# Runs one Windows program under Wine, for ctest and for test discovery: wine-run.sh WINE PROGRAM ARGS...
# Now and then the Wine launcher fails within a few hundredths of a second, before the program has
# started, and prints nothing (seen once in a CI run under load). Such a start is tried again, at most
# twice, with a note on stderr. A program that starts prints before it ends (every test program
# does), so a run that printed anything, or that stays silent three times, is reported as it is.
set -u
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 3 ]; then break; fi
  echo "wine-run: Wine ended with status $status and no output before $1 started; trying again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
