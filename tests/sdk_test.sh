#!/usr/bin/env bash
# sdk_test.sh ZIP TOOLCHAIN_FILE: the developers' kit on its own. Unpacked in an empty folder, its
# C++ examples build with nothing but the kit's own files (the header and identifiers in
# include\, the examples' CMake project) and a compiler, and the programs they build run against the
# modules registered in $WINEPREFIX. The kit holds every file it promises.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: sdk_test.sh ZIP TOOLCHAIN_FILE"
zip=${1:?$usage} toolchain=${2:?$usage}
[ -f "$zip" ] || { echo "sdk_test: no $zip (./tarvenix dist makes it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=()
fail() { failures+=("$*"); }

unzip -q "$zip" -d "$work/unpacked" || { echo "sdk_test: unzip failed" >&2; exit 1; }
kit=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
for f in win32/Tarvenix.dll win64/Tarvenix.dll win32/Tarvenix.tlb win64/Tarvenix.tlb \
         win32/Tarvenix.manifest win64/Tarvenix.manifest include/Tarvenix.h include/Tarvenix_i.c \
         idl/Tarvenix.idl examples/cpp/CMakeLists.txt README.md LICENSE CHANGELOG.md; do
  [ -f "$kit/$f" ] || fail "the kit has no $f"
done
ls "$kit"/examples/*.vbs >/dev/null 2>&1 || fail "the kit has no example scripts"

if cmake -S "$kit/examples/cpp" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
         -DTARVENIX_SDK_INCLUDE="$kit/include" >"$work/configure.log" 2>&1 &&
   cmake --build "$work/build" -j 2 >"$work/build.log" 2>&1; then
  grep -q 'warning:' "$work/build.log" && fail "the examples build with warnings: $(grep -m 3 'warning:' "$work/build.log")"
  for program in early_bound late_bound; do
    out=$(bash "$here/run_program.sh" "$work/build/$program.exe" 2>&1) ||
      fail "$program from the kit: $(printf '%s' "$out" | tail -n 2 | tr '\n' ' ')"
  done
else
  fail "the examples do not build from the kit alone: $(tail -n 5 "$work/configure.log" "$work/build.log" 2>/dev/null | tr '\n' ' ')"
fi

if [ ${#failures[@]} -ne 0 ]; then
  printf 'sdk_test: FAIL: %s\n' "${failures[@]}"
  exit 1
fi
echo "sdk_test: passed (the kit builds and runs its C++ examples on its own)"
