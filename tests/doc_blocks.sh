#!/usr/bin/env bash
# Runs the code blocks of one documentation page in one language, each block on its own, and says
# which block failed and why. A block is a fenced block whose info string starts with the
# language; one whose info string also says "fragment" only shows part of a program and is skipped.
#
#   doc_blocks.sh PAGE vbscript|js WORKDIR
#       each block runs under cscript through run_script.sh, as an example does
#   doc_blocks.sh PAGE cpp WORKDIR CXX GEN
#       each block is compiled with CXX against the generated header and identifiers in GEN,
#       linked with ole32, oleaut32 and uuid only, and run; it must exit 0
set -u
page=$1 lang=$2 work=$3 cxx=${4:-} gen=${5:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
base=$(basename "$page" .md)
case $lang in
  vbscript) ext=vbs ;;
  js) ext=js ;;
  cpp) ext=cpp ;;
  *) echo "doc_blocks: unknown language $lang" >&2; exit 2 ;;
esac
rm -rf "$work/$base.$lang"
mkdir -p "$work/$base.$lang" || exit 1
dir=$work/$base.$lang

# Writes each block to DIR/<page>-<line>.<ext>, named by the line of its opening fence, and lists
# the files.
awk -v lang="$lang" -v dir="$dir" -v base="$base" -v ext="$ext" '
  !inside && /^```/ {
    info = substr($0, 4); n = split(info, w, /[ \t]+/)
    inside = 1; take = (w[1] == lang)
    for (i = 2; i <= n; i++) if (w[i] == "fragment") take = 0
    if (take) { file = dir "/" base "-" NR "." ext; printf "" >file; print file }
    next
  }
  inside && /^```[ \t]*$/ { if (take) close(file); inside = 0; take = 0; next }
  inside && take { print >>file }
' "$page" >"$dir/blocks" || exit 1

count=$(wc -l <"$dir/blocks")
if [ "$count" -eq 0 ]; then
  echo "doc_blocks: $(basename "$page") has no $lang block" >&2
  exit 1
fi

bad=0
while read -r block; do
  line=${block##*-}
  line=${line%."$ext"}
  where="$(basename "$page"), the $lang block at line $line"
  case $lang in
    vbscript | js)
      if ! out=$(bash "$here/run_script.sh" "$block" 2>&1); then
        echo "FAIL: $where: $(printf '%s\n' "$out" | tail -n 3 | tr '\n' ' ')"
        bad=1
      fi
      ;;
    cpp)
      exe=${block%.cpp}.exe
      ids=$dir/Tarvenix_i.o
      [ -f "$ids" ] || "$cxx" -x c -c "$gen/Tarvenix_i.c" -o "$ids" || { echo "FAIL: Tarvenix_i.c"; exit 1; }
      if ! out=$("$cxx" -std=c++20 -Wall -Wextra -Werror -I"$gen" "$block" "$ids" \
                 -static -o "$exe" -lole32 -loleaut32 -luuid 2>&1); then
        echo "FAIL: $where does not compile:"
        printf '%s\n' "$out" | head -n 20
        bad=1
        continue
      fi
      "${TARVENIX_WINE_LOADER:-wine}" "$exe" </dev/null >"$exe.out" 2>/dev/null
      rc=$?
      out=$(tr -d '\r' <"$exe.out")
      if [ "$rc" -ne 0 ]; then
        echo "FAIL: $where exited $rc; its output: $(printf '%s\n' "$out" | tail -n 3 | tr '\n' ' ')"
        bad=1
      fi
      ;;
  esac
done <"$dir/blocks"
[ "$bad" -eq 0 ] && echo "$(basename "$page"): all $count $lang blocks ran"
exit "$bad"
