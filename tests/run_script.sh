#!/usr/bin/env bash
# Runs one script client under cscript and judges it by its last line: cscript exits 0 even on a
# script error and prints nothing about it, so a script that stops early is caught only by the
# closing line it never printed.
#
#   run_script.sh SCRIPT
#       An example (or a block of a documentation page): it prints no marker of its own. The
#       runner joins it with a last line that prints one into a scratch folder and runs that, so
#       an example that stops on an error, or quits early, never prints it.
#   run_script.sh SCRIPT PRELUDE WORKDIR
#       A suite: PRELUDE and SCRIPT are joined into WORKDIR/<name of SCRIPT>, which runs as one
#       script and must end with "DONE: N passed, 0 failed" for some N > 0. The joined file stays
#       there, so a line number a script host reports can be looked up in it.
set -u
script=$1 prelude=${2:-} workdir=${3:-}
name=$(basename "$script")
# The line the runner appends to an example.
end_marker="run_script: reached the end of $name"

if [ -n "$prelude" ] && [ -z "$workdir" ]; then
  echo "usage: $0 SCRIPT [PRELUDE WORKDIR]" >&2
  exit 2
fi
scratch=""
if [ -z "$prelude" ]; then
  scratch=$(mktemp -d) || exit 1
  workdir=$scratch
fi
run=$workdir/$name
mkdir -p "$workdir" || exit 1
{
  if [ -n "$prelude" ]; then
    cat "$prelude"
    [ -z "$(tail -c 1 "$prelude")" ] || echo  # the suite starts on a line of its own
  fi
  cat "$script"
  [ -z "$(tail -c 1 "$script")" ] || echo
  if [ -z "$prelude" ]; then
    case $name in
      *.js) printf 'WScript.Echo("%s");\n' "$end_marker" ;;
      *) printf 'WScript.Echo "%s"\n' "$end_marker" ;;
    esac
  fi
} >"$run" || exit 1

out=$("${TARVENIX_WINE_LOADER:-wine}" cscript //nologo "$(winepath -w "$run")" </dev/null 2>/dev/null | tr -d '\r')
[ -z "$out" ] || printf '%s\n' "$out" | grep -vxF "$end_marker"
last=$(printf '%s\n' "$out" | grep -v '^$' | tail -n 1)

fail() {
  echo "run_script: $name $*" >&2
  exit 1
}

if [ -z "$prelude" ]; then
  if [ "$last" = "$end_marker" ]; then
    rm -rf "$scratch"
    exit 0
  fi
  expected="$end_marker"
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
