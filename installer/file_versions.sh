#!/usr/bin/env bash
# file_versions.sh MSI FILE_KEY=MODULE...: writes each module's file version into the Version
# column of its row in the package's File table (wixl leaves the column empty), and the language
# of its version record into the Language column.
#
# A versioned file is one the Windows Installer compares by version before it overwrites or keeps
# it (an upgrade, a reinstall); an unversioned one it compares by dates and hashes. The version is
# read from the module itself: the fixed part of its version record (VS_FIXEDFILEINFO, found by
# its signature 0xFEEF04BD), file version MS and LS words as a.b.c.d.
set -euo pipefail
usage="usage: file_versions.sh MSI FILE_KEY=MODULE..."
msi=${1:?$usage}
shift
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }

# The version record's one string table is US English (040904B0 in boundary/Tarvenix.rc).
language=1033

# file_version MODULE: a.b.c.d from the module's VS_FIXEDFILEINFO.
file_version() {
  local at words
  at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$1" | head -n 1 | cut -d : -f 1)
  [ -n "$at" ] || { echo "file_versions: $1 has no version record" >&2; return 1; }
  # dwSignature, dwStrucVersion, then dwFileVersionMS and dwFileVersionLS (little-endian).
  words=($(od -An -t u4 -j $((at + 8)) -N 8 "$1"))
  printf '%d.%d.%d.%d\n' $((words[0] >> 16)) $((words[0] & 0xffff)) $((words[1] >> 16)) $((words[1] & 0xffff))
}

query=""
for pair in "$@"; do
  key=${pair%%=*} module=${pair#*=}
  [[ $key =~ ^[A-Za-z_][A-Za-z0-9_.]*$ ]] && [ "$key" != "$pair" ] || { echo "$usage" >&2; exit 2; }
  version=$(file_version "$module")
  query+="UPDATE \`File\` SET \`Version\` = '$version', \`Language\` = '$language' WHERE \`File\` = '$key';"
done
msibuild "$msi" -q "$query"
# An UPDATE of a key that is not there changes nothing and says nothing: check every row.
for pair in "$@"; do
  key=${pair%%=*}
  msiinfo export "$msi" File | tr -d '\r' | awk -F '\t' -v k="$key" '$1 == k && $5 != "" { found = 1 } END { exit !found }' ||
    { echo "file_versions: $msi has no file $key to stamp" >&2; exit 1; }
done
