#!/usr/bin/env bash
# Runs one script client under cscript and judges it by its last line: cscript exits 0 even on a
# script error and prints nothing about it, so a script that stops early is caught only by the
# closing line it never printed.
#
#   run_script.sh SCRIPT
#       An example: runs alone and must end with "DONE".
#   run_script.sh SCRIPT PRELUDE WORKDIR
#       A suite: PRELUDE and SCRIPT are joined into WORKDIR/<name of SCRIPT>, which runs as one
#       script and must end with "DONE: N passed, 0 failed" for some N > 0. The joined file stays
#       there, so a line number a script host reports can be looked up in it.
set -u
script=$1 prelude=${2:-} workdir=${3:-}
name=$(basename "$script")
run=$script
if [ -n "$prelude" ]; then
  if [ -z "$workdir" ]; then
    echo "usage: $0 SCRIPT [PRELUDE WORKDIR]" >&2
    exit 2
  fi
  mkdir -p "$workdir" || exit 1
  run=$workdir/$name
  {
    cat "$prelude"
    [ -z "$(tail -c 1 "$prelude")" ] || echo  # the suite starts on a line of its own
    cat "$script"
  } >"$run" || exit 1
fi

out=$("${TARVENIX_WINE_LOADER:-wine}" cscript //nologo "$(winepath -w "$run")" </dev/null 2>/dev/null | tr -d '\r')
[ -z "$out" ] || printf '%s\n' "$out"
last=$(printf '%s\n' "$out" | grep -v '^$' | tail -n 1)

fail() {
  echo "run_script: $name $*" >&2
  exit 1
}

if [ -z "$prelude" ]; then
  [ "$last" = DONE ] && exit 0
  expected=DONE
else
  marker='^DONE: ([0-9]+) passed, ([0-9]+) failed$'
  if [[ $last =~ $marker ]]; then
    passed=${BASH_REMATCH[1]} failed=${BASH_REMATCH[2]}
    [ "$failed" -ne 0 ] && fail "failed $failed of its $((passed + failed)) checks"
    [ "$passed" -eq 0 ] && fail "ran no check"
    exit 0
  fi
  expected="DONE: N passed, 0 failed"
fi
if [ -z "$out" ]; then
  fail "printed nothing (a syntax error, or an error before its first line); ran as $run"
fi
fail "stopped before its closing line '$expected' (a script error?); last line: '$last'; ran as $run"
