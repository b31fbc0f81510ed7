#!/usr/bin/env bash
# Runs one example program under the wine loader of its architecture and judges it by its exit
# status and its closing line, "<program>: done..." (a program that stops early never prints it).
# Usage: run_program.sh PROGRAM.exe
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../shell/wine.sh"
program=${1:?usage: run_program.sh PROGRAM.exe}
name=$(basename "$program" .exe)
rc=0
out=$("$(loader_for "$program")" "$program" </dev/null 2>/dev/null) || rc=$?
out=$(printf '%s\n' "$out" | tr -d '\r')
printf '%s\n' "$out"
last=$(printf '%s\n' "$out" | grep -v '^$' | tail -n 1)
if [ "$rc" -ne 0 ]; then
  echo "run_program: $name exited $rc" >&2
  exit 1
fi
if [[ $last != "$name: done"* ]]; then
  echo "run_program: $name stopped before its closing line '$name: done...'; last line: '$last'" >&2
  exit 1
fi
