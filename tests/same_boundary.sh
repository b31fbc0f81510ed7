#!/usr/bin/env bash
# same_boundary.sh WIN32_GOLDEN WIN64_GOLDEN: the two type libraries describe the same boundary.
# The 64-bit dump, with its target, vtable offsets, vtable and instance sizes and alignments
# (8-byte pointers) brought to 32-bit terms, must be the 32-bit dump line for line.
set -u
usage="usage: same_boundary.sh WIN32_GOLDEN WIN64_GOLDEN"
win32=${1:?$usage} win64=${2:?$usage}
diff -u "$win32" <(awk '
  /^ *syskind SYS_WIN64$/ { sub(/SYS_WIN64/, "SYS_WIN32") }
  /^ *(oVft|cbSizeVft) [0-9]+$/ { n = $NF; sub(/[0-9]+$/, n / 2) }
  /^ *(cbSizeInstance|cbAlignment) 8$/ { sub(/ 8$/, " 4") }
  { print }' "$win64") && echo "one boundary: $(basename "$win64") is $(basename "$win32") with 8-byte pointers"
