# Wine helpers, sourced by the installer's scripts and by the tests: which wine loader starts a
# program of which architecture, regsvr32 of a module, the whole registry as sorted text, and the
# patterns of our keys in it. WINEPREFIX names the prefix; nothing here starts or ends its server.
#
# In a 64-bit prefix Debian's `wine` starts 32-bit programs (cscript, regsvr32 and reg from
# syswow64) and /usr/lib/wine/wine64 the 64-bit ones; a 32-bit prefix has the 32-bit loader only.

WINE64=/usr/lib/wine/wine64
WINE_LOADER=${TARVENIX_WINE_LOADER:-wine}

prefix_is_win64() { grep -qx '#arch=win64' "$WINEPREFIX/system.reg" 2>/dev/null; }

# The loader for a PE file: its machine field (at the offset the DOS header's e_lfanew gives) is
# 0x8664 for x86-64.
loader_for() {  # loader_for FILE
  local pe machine
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  machine=$(od -An -t x2 -j $((pe + 4)) -N 2 "$1" | tr -d ' ')
  if [ "$machine" = 8664 ]; then echo "$WINE64"; else echo wine; fi
}

regsvr32_dll() {  # regsvr32_dll [/u] UNIX_PATH: exit code of regsvr32 /s of the module's architecture
  local flags=(/s)
  if [ "$1" = /u ]; then flags+=(/u); shift; fi
  "$(loader_for "$1")" regsvr32 "${flags[@]}" "$(winepath -w "$1")" </dev/null >/dev/null 2>&1
}

# Volatile keys wine writes by itself, whatever the test does: when a process first brings up the
# desktop after the server started, the display adapter is entered again under a fresh GUID (with
# its state, "DriverError" without an X server), and the video device map points at that GUID;
# and the service manager counts the services it has started (ServiceCurrent).
export VOLATILE='[hkey_local_machine\system\currentcontrolset\control\video
[hkey_local_machine\system\currentcontrolset\control\servicecurrent
[hkey_local_machine\hardware\devicemap\video'

# The whole registry as sorted lines, one per key with its values (separated by \037), without the
# volatile keys. In a 64-bit prefix the 64-bit regedit exports both views (the 32-bit one under
# Wow6432Node). The export is UTF-16 with CRLF line ends; sorting makes wine's key order irrelevant.
# regedit now and then exits having written nothing while many wine processes start at once; it
# is asked again before the export counts as failed.
export_registry_to() {  # export_registry_to OUT.txt; fails when regedit wrote nothing, twice
  local reg=$1.reg exporter=wine attempt
  prefix_is_win64 && exporter=$WINE64
  for attempt in 1 2; do
    rm -f "$reg"
    "$exporter" regedit /E "$(winepath -w "$reg")" </dev/null >/dev/null 2>&1 && [ -s "$reg" ] && break
  done
  if [ ! -s "$reg" ]; then
    : >"$1"
    return 1
  fi
  iconv -f UTF-16 -t UTF-8 "$reg" | tr -d '\r' | awk '
    BEGIN { n = split(ENVIRON["VOLATILE"], volatile, "\n") }
    function flush(  i) {
      for (i = 1; i <= n && key != ""; i++) if (index(tolower(key), volatile[i]) == 1) key = ""
      if (key != "") print key body
      key = ""; body = ""
    }
    /^\[/ { flush(); key = $0; next }
    /^$/ { next }
    key != "" { body = body "\037" $0 }
    END { flush() }' | LC_ALL=C sort >"$1"
  rm -f "$reg"
}

# Patterns of every key of ours: the identifiers of boundary/Tarvenix.idl and the ProgIDs.
write_our_patterns() {  # write_our_patterns IDL OUT
  grep -oE '[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}' "$1" | sort -u >"$2"
  printf '%s\n' 'Classes\Tarvenix.' >>"$2"
}
