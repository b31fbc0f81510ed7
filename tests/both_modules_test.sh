#!/usr/bin/env bash
# Both modules in one 64-bit prefix ($WINEPREFIX, server running), as on a 64-bit Windows:
#   - with both registered, the 32-bit and the 64-bit cscript each create and use all eight classes;
#   - unregistering one module leaves the other's host working (both ways round), and registering
#     it again gives back exactly the registry of both registered;
#   - a registration of either module that fails at its last write (REGISTRY_LOCK keeps the key
#     it writes last locked meanwhile) reports the failure and leaves both registrations exactly
#     as they were, both hosts working;
#   - unregistering both (in either order) leaves no key of ours, and registering both then
#     unregistering both leaves the registry exactly as it was.
# Usage: both_modules_test.sh WIN32_DLL WIN64_DLL REGISTRY_LOCK. Leaves both registered, as it
# expects them.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../shell/wine.sh"
usage="usage: both_modules_test.sh WIN32_DLL WIN64_DLL REGISTRY_LOCK"
dll32=${1:?$usage} dll64=${2:?$usage} lock=${3:?$usage}
for f in "$dll32" "$dll64" "$lock"; do [ -f "$f" ] || { echo "both_modules_test: no file at $f" >&2; exit 1; }; done
prefix_is_win64 || { echo "both_modules_test: $WINEPREFIX is not a 64-bit prefix" >&2; exit 1; }

work=$(mktemp -d)
failures=()
fail() { failures+=("$*"); }
restore() {
  regsvr32_dll "$dll32" || true
  regsvr32_dll "$dll64" || true
  rm -rf "$work"
}
trap restore EXIT

step() {  # step WHAT [/u] DLL
  local what=$1
  shift
  regsvr32_dll "$@" || fail "$what: regsvr32 $* failed"
}

ALL_OK="Stack:ok Queue:ok QueueDBL:ok QueueDBLItem:ok Heap:ok HeapNode:ok Heap2:ok HeapNode2:ok"
NONE="Stack:429 Queue:429 QueueDBL:429 QueueDBLItem:429 Heap:429 HeapNode:429 Heap2:429 HeapNode2:429"
script=$(winepath -w "$here/eight_classes.vbs")
expect_hosts() {  # expect_hosts WHEN X86_CLASSES AMD64_CLASSES
  local when=$1 got
  got=$(wine cscript //nologo "$script" </dev/null 2>/dev/null | tr -d '\r')
  [ "$got" = "x86 $2" ] || fail "$when: the 32-bit cscript printed '$got', expected 'x86 $2'"
  got=$("$WINE64" cscript //nologo "$script" </dev/null 2>/dev/null | tr -d '\r')
  [ "$got" = "AMD64 $3" ] || fail "$when: the 64-bit cscript printed '$got', expected 'AMD64 $3'"
}

snapshot() { export_registry_to "$work/$1.txt" || fail "export $1: regedit /E wrote nothing"; }
same() {  # same WHAT EXPECTED ACTUAL
  cmp -s "$work/$2.txt" "$work/$3.txt" ||
    fail "$1: the registry differs ('<' $2, '>' $3):
$(diff "$work/$2.txt" "$work/$3.txt" | grep '^[<>]' | tr '\037' ' ' | head -n 20)"
}

step "registering the 32-bit module" "$dll32"
step "registering the 64-bit module" "$dll64"
expect_hosts "both registered" "$ALL_OK" "$ALL_OK"
snapshot both

# The key each registration writes last: the ProgID HeapNode2's CLSID, which both views share.
last_key='Tarvenix.HeapNode2\CLSID'
failing_registration() {  # failing_registration WHAT REGSVR32 DLL
  local rc=0
  "$WINE64" "$lock" "$last_key" "$2" /s "$(winepath -w "$3")" </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" -ne 0 ] && [ "$rc" -ne 100 ] || fail "$1: regsvr32 with its last key locked exited $rc, expected a failure"
}
failing_registration "the 64-bit module registered again" 'C:\windows\system32\regsvr32.exe' "$dll64"
expect_hosts "a failed registration of the 64-bit module" "$ALL_OK" "$ALL_OK"
snapshot failed_64
same "a failed registration of the 64-bit module" both failed_64
failing_registration "the 32-bit module registered again" 'C:\windows\syswow64\regsvr32.exe' "$dll32"
expect_hosts "a failed registration of the 32-bit module" "$ALL_OK" "$ALL_OK"
snapshot failed_32
same "a failed registration of the 32-bit module" both failed_32

step "unregistering the 32-bit module" /u "$dll32"
expect_hosts "the 32-bit module unregistered" "$NONE" "$ALL_OK"
step "registering the 32-bit module again" "$dll32"
snapshot both_again_32
same "the 32-bit module unregistered and registered again" both both_again_32

step "unregistering the 64-bit module" /u "$dll64"
expect_hosts "the 64-bit module unregistered" "$ALL_OK" "$NONE"
step "registering the 64-bit module again" "$dll64"
snapshot both_again_64
same "the 64-bit module unregistered and registered again" both both_again_64

step "unregistering the 32-bit module, then the 64-bit one" /u "$dll32"
step "unregistering the 64-bit module after the 32-bit one" /u "$dll64"
expect_hosts "both unregistered" "$NONE" "$NONE"
snapshot none
write_our_patterns "$here/../boundary/Tarvenix.idl" "$work/ours"
if grep -iF -f "$work/ours" "$work/none.txt" >"$work/left"; then
  fail "keys left after unregistering both:
$(cut -d $'\037' -f 1 "$work/left" | head -n 20)"
fi

step "registering both again" "$dll64"
step "registering both again" "$dll32"
snapshot both_again
same "both registered again (the 64-bit module first)" both both_again
step "unregistering the 64-bit module, then the 32-bit one" /u "$dll64"
step "unregistering the 32-bit module after the 64-bit one" /u "$dll32"
snapshot none_again
same "register both + unregister both" none none_again

if [ ${#failures[@]} -ne 0 ]; then
  printf 'both_modules_test: FAIL: %s\n' "${failures[@]}"
  exit 1
fi
echo "both_modules_test: passed (each host alone and with the other, a failed registration of either changes nothing, round trips in both orders leave no trace)"
