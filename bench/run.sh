#!/usr/bin/env bash
# bench/run.sh BUILD [LOADER]: runs every benchmark against the registered Tarvenix.dll of build
# tree BUILD (32- or 64-bit) and prints one markdown table (figure | measured | baseline | ratio |
# target). LOADER starts the tree's programs: wine (the default) for 32-bit ones, including
# syswow64's cscript, /usr/lib/wine/wine64 for 64-bit ones.
#
# Each C++ benchmark runs in a process of its own (tarvenix_bench.exe NAME, names from --list), then
# each VBScript (*.vbs) and JScript (*.js) benchmark in bench/scripts/ under cscript, after the
# prelude of its language (bench/scripts/prelude.vbs or .js): the two are joined into one script in
# BUILD/bench/scripts/, which stays there, so a line number the script host reports can be looked
# up in it. Both kinds print tab-separated "row" lines; a script must also end with "DONE", since
# cscript exits 0 on a script error. Every measured and baseline cell is "min / median" over
# rounds; the ratio is of the medians. A figure that misses its target is reported, not failed:
# the exit status says only whether every benchmark ran.
#
# Two kinds of lines are combined here into rows: "value NAME MIN MEDIAN" (seconds) from a C++
# benchmark, and "script ENGINE MIN MEDIAN" (nanoseconds) from a script, the script's own cost of
# one library call. The library's share of a script call is the C++ figure "count_call" (the same
# call in the engine's shape) over the script's cost, as a percentage.
#
# Expects the prefix's wineserver to be running (./tarvenix bench starts it); the output goes to
# files, never to a pipe a wine helper could keep open.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:?usage: bench/run.sh BUILD [LOADER]}" && pwd)
WINE=${2:-wine}
export WINEPREFIX=${WINEPREFIX:-$(dirname "$BUILD")/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

EXE=$BUILD/bench/tarvenix_bench.exe
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ROWS=$WORK/rows
VALUES=$WORK/values
SHARES=$WORK/shares
: >"$ROWS"
: >"$VALUES"
: >"$SHARES"
failed=0

note() { printf 'bench: %s\n' "$*" >&2; }

# A row for a benchmark that did not run to its end (after any rows it did print): its name and the
# first line it complained with.
broken() {
  local name=$1 why
  why=$(tr -d '\r' <"$WORK/err" | grep -v '^$' | head -n 1)
  [ -n "$why" ] || why=$(tr -d '\r' <"$WORK/out" | grep -v '^row' | grep -v '^$' | tail -n 1)
  printf 'row\t%s\tFAILED: %s\t\t\t\n' "$name" "${why:-no output}" >>"$ROWS"
  failed=1
}

if [ ! -f "$EXE" ]; then
  note "$EXE is missing (cmake --build $BUILD --target benchmarks)"
  exit 1
fi

"$WINE" "$EXE" --list >"$WORK/list" 2>"$WORK/err" </dev/null
mapfile -t names < <(tr -d '\r' <"$WORK/list" | grep -v '^$')
[ ${#names[@]} -gt 0 ] || { note "tarvenix_bench.exe --list named no benchmark"; exit 1; }

for name in "${names[@]}"; do
  note "$name"
  "$WINE" "$EXE" "$name" >"$WORK/out" 2>"$WORK/err" </dev/null
  rc=$?
  tr -d '\r' <"$WORK/out" | grep '^row' >>"$ROWS"
  tr -d '\r' <"$WORK/out" | grep '^value' >>"$VALUES"
  if [ "$rc" -ne 0 ] || ! grep -q '^row' "$WORK/out"; then broken "$name"; fi
done

# The floor of a script call (an object answering every call with a constant) for the scripts
# that compare with it, registered for their run only.
CONSTANT=$BUILD/bench/tarvenix_constant.dll
if [ -f "$CONSTANT" ]; then
  "$WINE" regsvr32 /s "$(winepath -w "$CONSTANT")" </dev/null >/dev/null 2>&1 || note "registering $CONSTANT failed"
else
  note "$CONSTANT is missing (cmake --build $BUILD --target benchmarks)"
fi

JOINED=$BUILD/bench/scripts
mkdir -p "$JOINED"
for script in "$ROOT"/bench/scripts/*.vbs "$ROOT"/bench/scripts/*.js; do
  [ -e "$script" ] || continue
  name=$(basename "$script")
  case $name in prelude.*) continue ;; esac
  note "$name"
  prelude=$ROOT/bench/scripts/prelude.${name##*.}
  {
    cat "$prelude"
    [ -z "$(tail -c 1 "$prelude")" ] || echo  # the benchmark starts on a line of its own
    cat "$script"
  } >"$JOINED/$name"
  "$WINE" cscript //nologo "$(winepath -w "$JOINED/$name")" >"$WORK/out" 2>"$WORK/err" </dev/null
  last=$(tr -d '\r' <"$WORK/out" | grep -v '^$' | tail -n 1)
  tr -d '\r' <"$WORK/out" | grep '^row' >>"$ROWS"
  tr -d '\r' <"$WORK/out" | grep '^script' >>"$SHARES"
  if [ "$last" != "DONE" ] || ! grep -Eq '^(row|script)' "$WORK/out"; then broken "$name"; fi
done

[ -f "$CONSTANT" ] && "$WINE" regsvr32 /s /u "$(winepath -w "$CONSTANT")" </dev/null >/dev/null 2>&1

# The library's share of a script call, one row per engine that reported its cost.
call=$(awk -F'\t' '$2 == "count_call" { print $3 "\t" $4 }' "$VALUES" | tail -n 1)
while IFS=$'\t' read -r _ engine script_min script_median; do
  figure="library share of a $engine call: n = q.Count on a QueueDBL, the library's GetIDsOfNames + Invoke in the engine's shape (C++, this run) over the script's cost of one call (call loop less empty loop)"
  if [ -z "$call" ]; then
    printf 'row\t%s\tFAILED: no script-shaped Count figure from queue_dbl.late_binding\t\t\t\n' "$figure" >>"$ROWS"
    failed=1
    continue
  fi
  awk -F'\t' -v figure="$figure" -v smin="$script_min" -v smed="$script_median" '
    function ns(x) { return x < 1000 ? sprintf("%.1f ns", x) : sprintf("%.2f us", x / 1000) }
    { lmin = $1 * 1e9; lmed = $2 * 1e9
      printf "row\t%s\t%s / %s\t%s / %s\t%.1f %%\treport\n", figure, ns(lmin), ns(lmed), ns(smin), ns(smed),
             100 * lmed / smed }' <<<"$call" >>"$ROWS"
done <"$SHARES"

echo "| figure | measured | baseline | ratio | target |"
echo "|---|---|---|---|---|"
awk -F'\t' '{ printf "| %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6 }' "$ROWS"
echo
echo "measured and baseline: min / median over the rounds of this run; ratio: measured median over baseline median (time per operation unless the figure says otherwise)."
exit "$failed"
