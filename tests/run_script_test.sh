#!/usr/bin/env bash
# The script runner's verdicts on small scripts of both languages: a suite passes only when it
# ran a check, failed none and reached its closing line; an example only when it runs to its end.
#   run_script_test.sh TESTS_DIR WORKDIR
set -u
tests=$1 work=$2
mkdir -p "$work/scripts" || exit 1
bad=0

# verdict FILE suite|example EXIT TEXT BODY: runs BODY as FILE and expects the runner to exit
# with EXIT and to say TEXT on stderr.
verdict() {
  local file=$1 kind=$2 want=$3 says=$4 body=$5
  local path=$work/scripts/$file args err rc
  printf "%s" "$body" >"$path"  # no newline at the end: the runner adds one where it joins
  args=("$path")
  [ "$kind" = suite ] && args+=("$tests/scripts/prelude.${file##*.}" "$work/joined")
  err=$(bash "$tests/run_script.sh" "${args[@]}" 2>&1 >/dev/null)
  rc=$?
  if [ "$rc" -ne "$want" ] || [[ $err != *"$says"* ]]; then
    echo "FAIL: $file: exit $rc, expected $want; the runner said '$err', expected '$says'"
    bad=1
  fi
}

verdict passes.vbs suite 0 "" 'Check True, "one"
Finish'
verdict no_check.vbs suite 1 "ran no check" 'Finish'
verdict failed.vbs suite 1 "failed 1 of its 2 checks" 'Check True, "one"
Check False, "two"
Finish'
verdict stops_early.vbs suite 1 "stopped before its closing line" 'WScript.Echo "started"
Err.Raise 5
Finish'
verdict undeclared.vbs suite 1 "printed nothing" 'undeclared = 1
Check True, "Option Explicit holds for the suite"
Finish'
verdict no_finish.vbs suite 1 "last line: 'FAIL: one'" 'Check False, "one"'

verdict passes.js suite 0 "" 'check(true, "one");
finish();'
verdict no_check.js suite 1 "ran no check" 'finish();'
verdict failed.js suite 1 "failed 1 of its 1 checks" 'checkThrows(function () {}, 5, undefined, "one");
finish();'
verdict stops_early.js suite 1 "stopped before its closing line" 'WScript.Echo("started");
null.x();
finish();'

# An example prints no marker of its own: the runner's appended last line must be reached.
verdict example.vbs example 0 "" 'WScript.Echo "hello"'
verdict example.js example 0 "" 'var x = 1; // ends in a comment'
verdict stops_early_example.vbs example 1 "stopped before its closing line" 'WScript.Echo "started"
Err.Raise 5'
verdict stops_early_example.js example 1 "stopped before its closing line" 'WScript.Echo("started");
null.x();'
verdict quits_example.vbs example 1 "stopped before its closing line" 'WScript.Echo "started"
If 1 + 1 = 2 Then WScript.Quit 1'
verdict quits_example.js example 1 "stopped before its closing line" 'WScript.Echo("started");
WScript.Quit(3);'

[ "$bad" -eq 0 ] && echo "the runner judged every script as expected"
exit "$bad"
