#!/usr/bin/env bash
# Runs one script client under cscript. cscript exits 0 even on a script error, so a script passes
# only when its last line is "DONE: N passed, 0 failed" (examples print "DONE" alone).
set -u
script=$1
out=$(wine cscript //nologo "$(winepath -w "$script")" </dev/null 2>/dev/null | tr -d '\r')
printf '%s\n' "$out"
last=$(printf '%s\n' "$out" | grep -v '^$' | tail -n 1)
case "$last" in
  "DONE") exit 0 ;;
  DONE:*" 0 failed") exit 0 ;;
esac
echo "run_script: $(basename "$script") did not end with its marker (last line: '$last')" >&2
exit 1
