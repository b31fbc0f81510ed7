#!/usr/bin/env bash
# capture_registration.sh PREFIX ARCH DLL32 [DLL64] OUT: what DllRegisterServer writes when the
# modules sit where the installer puts them, as the installer's registry tables must write it.
#
# ARCH win64: a 64-bit prefix (as 64-bit Windows), the 64-bit module in C:\Program Files\Tarvenix and
# the 32-bit one in C:\Program Files (x86)\Tarvenix; ARCH win32: a 32-bit prefix, the 32-bit module
# in C:\Program Files\Tarvenix. The prefix is made if it does not exist; its server is started here
# and ended at the end. OUT gets the keys the registration added, one a line ("[key]" and its values,
# separated by \037), from the export of the whole registry before and after regsvr32.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: capture_registration.sh PREFIX win64|win32 DLL32 [DLL64] OUT"
export WINEPREFIX=${1:?$usage}
arch=${2:?$usage}
dll32=${3:?$usage}
if [ "$arch" = win64 ]; then dll64=${4:?$usage}; out=${5:?$usage}; else out=${4:?$usage}; fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH TARVENIX_WINE_LOADER
. "$here/../shell/wine.sh"

if [ -f "$WINEPREFIX/system.reg" ] && ! grep -qx "#arch=$arch" "$WINEPREFIX/system.reg"; then rm -rf "$WINEPREFIX"; fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  WINEARCH=$arch wineboot --init </dev/null >/dev/null 2>&1
  wineserver -w
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p >/dev/null 2>&1 </dev/null || true

drive=$WINEPREFIX/drive_c
if [ "$arch" = win64 ]; then
  targets=("$drive/Program Files (x86)/Tarvenix/Tarvenix.dll" "$drive/Program Files/Tarvenix/Tarvenix.dll")
  sources=("$dll32" "$dll64")
else
  targets=("$drive/Program Files/Tarvenix/Tarvenix.dll")
  sources=("$dll32")
fi
# The script host registers its own type library the first time it runs: before the first export.
: >"$WINEPREFIX/drive_c/empty.vbs"
wine cscript //nologo 'C:\empty.vbs' </dev/null >/dev/null 2>&1 || true
[ "$arch" = win64 ] && { "$WINE64" cscript //nologo 'C:\empty.vbs' </dev/null >/dev/null 2>&1 || true; }

work=$(mktemp -d)
export_registry_to "$work/before.txt"
for i in "${!targets[@]}"; do
  mkdir -p "$(dirname "${targets[$i]}")"
  cp "${sources[$i]}" "${targets[$i]}"
  regsvr32_dll "${targets[$i]}" || { echo "capture_registration: regsvr32 ${targets[$i]} failed" >&2; exit 1; }
done
export_registry_to "$work/after.txt"
for i in "${!targets[@]}"; do regsvr32_dll /u "${targets[$i]}" || true; rm -rf "$(dirname "${targets[$i]}")"; done
LC_ALL=C comm -13 "$work/before.txt" "$work/after.txt" >"$out"
rm -rf "$work"
[ -s "$out" ] || { echo "capture_registration: the registration added nothing" >&2; exit 1; }
