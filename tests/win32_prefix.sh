#!/usr/bin/env bash
# win32_prefix.sh PREFIX DLL COMMAND...: runs COMMAND in a 32-bit wine prefix (a 32-bit Windows,
# one registry view) with DLL registered, as the registry tests expect to find it. The prefix is
# made on first use and kept; its server is started here and ended when COMMAND is done.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${1:?usage: win32_prefix.sh PREFIX DLL COMMAND...}
dll=${2:?usage: win32_prefix.sh PREFIX DLL COMMAND...}
shift 2
unset TARVENIX_WINE_LOADER WINEARCH
. "$here/../shell/wine.sh"
if [ -f "$WINEPREFIX/system.reg" ] && prefix_is_win64; then rm -rf "$WINEPREFIX"; fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  WINEARCH=win32 wineboot --init </dev/null >/dev/null 2>&1
  wineserver -w
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p >/dev/null 2>&1 </dev/null || true
regsvr32_dll "$dll" || { echo "win32_prefix: regsvr32 $dll failed" >&2; exit 1; }
"$@"
