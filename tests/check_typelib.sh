#!/usr/bin/env bash
# Dumps the type library embedded in the DLL and compares it with the committed golden text.
# To accept an intended change of the boundary: TARVENIX_BLESS=1 rewrites the golden file.
set -u
dump=$1 dll=$2 golden=$3
actual=$("${TARVENIX_WINE_LOADER:-wine}" "$dump" "$(winepath -w "$dll")" </dev/null 2>/dev/null | tr -d '\r') || { echo "typelib_dump failed" >&2; exit 1; }
if [ "${TARVENIX_BLESS:-}" = 1 ]; then printf '%s\n' "$actual" >"$golden"; fi
diff -u "$golden" <(printf '%s\n' "$actual") && echo "type library matches $(basename "$golden")"
