#!/usr/bin/env bash
# Registration hygiene of Tarvenix.dll (either architecture) in a wine prefix ($WINEPREFIX, with
# its server running), with no other module of ours registered there:
#   - unregistering twice and registering twice each succeed (regsvr32 exits 0);
#   - after unregistering, the registry holds no key of ours (no class, interface or library
#     identifier from boundary/Tarvenix.idl, no Tarvenix.* ProgID);
#   - a register + unregister round trip leaves the whole registry exactly as it was;
#   - registered from a folder whose name has spaces and non-ASCII characters, the classes and the
#     type library point at that path and a script creates an object through it;
#   - at the end the DLL given is registered again and the registry is as it was found;
#   - a registration of the copy over it that fails at its last write (REGISTRY_LOCK keeps the
#     key written last locked meanwhile) reports the failure and leaves the registry as it was.
# Usage: registry_test.sh BUILD/Tarvenix.dll REGISTRY_LOCK. Prints one line on success, the
# differences on failure.
set -u

dll=${1:?usage: registry_test.sh path/to/Tarvenix.dll REGISTRY_LOCK}
lock=${2:?usage: registry_test.sh path/to/Tarvenix.dll REGISTRY_LOCK}
: "${WINEPREFIX:?registry_test: WINEPREFIX must name the wine prefix the DLL is registered in}"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../shell/wine.sh"
idl=$here/../boundary/Tarvenix.idl
[ -f "$dll" ] || { echo "registry_test: no DLL at $dll" >&2; exit 1; }
[ -f "$idl" ] || { echo "registry_test: no IDL at $idl" >&2; exit 1; }
[ -f "$lock" ] || { echo "registry_test: no registry_lock at $lock" >&2; exit 1; }

QUEUE_DBL_CLSID="{F8F5D7E9-54E4-49E0-92FD-CF24D12A69F3}"
LIBID="{D7C0F23B-C1FE-4EEB-9F37-429C841C3135}"
LIB_VERSION="9.0"
# The library's path key is that of the module's architecture; regsvr32 and cscript are too.
WINE_LOADER=$(loader_for "$dll")
if [ "$WINE_LOADER" = "$WINE64" ]; then LIB_TARGET=win64; else LIB_TARGET=win32; fi

work=$(mktemp -d)
copy_dir="$WINEPREFIX/drive_c/Tarvenix dossier été Ω"
copy_registered=0
registered_again=0
failures=()

fail() { failures+=("$*"); }

regsvr32() { regsvr32_dll "$@"; }

expect_regsvr32() {  # expect_regsvr32 WHAT [/u] UNIX_PATH
  local what=$1 rc=0
  shift
  regsvr32 "$@" || rc=$?
  [ "$rc" -eq 0 ] || fail "$what: regsvr32 exited $rc"
  return "$rc"
}

export_registry() {  # export_registry NAME -> $work/NAME.txt
  export_registry_to "$work/$1.txt" || { fail "export $1: regedit /E wrote nothing"; return 1; }
}

same_registry() {  # same_registry WHAT EXPECTED ACTUAL
  if ! cmp -s "$work/$2.txt" "$work/$3.txt"; then
    fail "$1: the registry differs ('<' $2, '>' $3):
$(diff "$work/$2.txt" "$work/$3.txt" | grep '^[<>]' | tr '\037' ' ' | head -n 20)"
  fi
}

# The default value of a key, exactly: `reg query` prints through the console code page, which
# cannot carry every character of a path, so the key is exported (UTF-16) and read back.
default_value() {  # default_value 'HKCR\...'
  local out=$work/value.reg
  rm -f "$out"
  "$WINE_LOADER" reg export "$1" "$(winepath -w "$out")" /y </dev/null >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$out" | tr -d '\r' | sed -n 's/^@="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g'
}

restore() {
  if [ "$copy_registered" -eq 1 ]; then
    regsvr32 /u "$copy_dir/Tarvenix.dll" || true
    copy_registered=0
  fi
  [ "$registered_again" -eq 1 ] || regsvr32 "$dll" || true
  rm -rf "$copy_dir" "$work"
}
trap restore EXIT

# The script host registers its own type library the first time it runs in a prefix: once, before
# the registry is first taken.
: >"$work/empty.vbs"
"$WINE_LOADER" cscript //nologo "$(winepath -w "$work/empty.vbs")" </dev/null >/dev/null 2>&1

# --- Unregistering twice, and no trace left.
export_registry found
expect_regsvr32 "first unregistration" /u "$dll"
expect_regsvr32 "second unregistration" /u "$dll"
export_registry unregistered
write_our_patterns "$idl" "$work/ours"
if grep -iF -f "$work/ours" "$work/unregistered.txt" >"$work/left" 2>/dev/null; then
  fail "keys left after unregistering:
$(cut -d $'\037' -f 1 "$work/left" | head -n 20)"
fi

# --- Registering twice, then unregistering: the registry is as before the registration.
expect_regsvr32 "first registration" "$dll"
expect_regsvr32 "second registration" "$dll"
expect_regsvr32 "unregistration after registering twice" /u "$dll"
export_registry round_trip
same_registry "register twice + unregister" unregistered round_trip

# --- A module path with spaces and non-ASCII characters.
mkdir -p "$copy_dir"
cp "$dll" "$copy_dir/Tarvenix.dll"
copy_path=$(winepath -w "$copy_dir/Tarvenix.dll")
if expect_regsvr32 "registration from '$copy_path'" "$copy_dir/Tarvenix.dll"; then
  copy_registered=1
  got=$(default_value "HKCR\\CLSID\\$QUEUE_DBL_CLSID\\InprocServer32")
  [ "$got" = "$copy_path" ] || fail "QueueDBL's InprocServer32 holds '$got', expected '$copy_path'"
  got=$(default_value "HKCR\\TypeLib\\$LIBID\\$LIB_VERSION\\0\\$LIB_TARGET")
  [ "$got" = "$copy_path" ] || fail "the type library's $LIB_TARGET path is '$got', expected '$copy_path'"
  printf 'WScript.Echo CreateObject("Tarvenix.QueueDBL").Count\r\n' >"$work/count.vbs"
  got=$("$WINE_LOADER" cscript //nologo "$(winepath -w "$work/count.vbs")" </dev/null 2>/dev/null | tr -d '\r')
  [ "$got" = "0" ] || fail "a QueueDBL from the copy: the script printed '$got', expected '0'"
  expect_regsvr32 "unregistration from '$copy_path'" /u "$copy_dir/Tarvenix.dll" && copy_registered=0
  export_registry copy_round_trip
  same_registry "register + unregister from '$copy_path'" unregistered copy_round_trip
fi

# --- Registered again as found.
expect_regsvr32 "registering the DLL again" "$dll" && registered_again=1
export_registry restored
same_registry "registered again" found restored

# --- The copy's registration over it fails at its last write (the helper, of the module's
# architecture, starts that architecture's regsvr32): nothing changes.
rc=0
"$WINE_LOADER" "$lock" 'Tarvenix.HeapNode2\CLSID' regsvr32.exe /s "$copy_path" </dev/null >/dev/null 2>&1 || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 100 ] || fail "a registration with its last key locked: regsvr32 exited $rc, expected a failure"
export_registry failed
same_registry "a failed registration from '$copy_path'" found failed

if [ ${#failures[@]} -ne 0 ]; then
  printf 'registry_test: FAIL: %s\n' "${failures[@]}"
  exit 1
fi
echo "registry_test: passed (unregister x2, register x2, round trips and a failed registration leave no trace, path '$copy_path')"
