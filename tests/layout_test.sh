#!/usr/bin/env bash
# The floors of the tree, kept: no include runs back up, and no script sources one from above.
#   boundary/            may include linear/, trees/, frame/, toolkit/ and the generated headers;
#   linear/, trees/      frame/, toolkit/, the generated headers, and never each other;
#   frame/               toolkit/ only;
#   toolkit/             nothing of the project;
#   tools/, bench/       toolkit/, the generated headers, and their own files;
#   installer/           sources its own scripts and shell/'s; shell/ sources nothing of the project.
# tests/ and examples/ may include anything below them. A bare name (`"Tarvenix.h"`, `"job.h"`) is
# a generated header or a file beside the includer.
# Usage: layout_test.sh ROOT. The rules are also run on a small tree with one include of each wrong
# kind, and every one of them must be reported: a rule that matches nothing fails here.
set -u

root=${1:?usage: layout_test.sh ROOT}

# The folders each folder may reach ("." is its own, "gen" the generated headers).
declare -A may=(
  [boundary]=". linear trees frame toolkit gen"
  [linear]=". frame toolkit gen"
  [trees]=". frame toolkit gen"
  [frame]=". toolkit"
  [toolkit]="."
  [tools]=". toolkit gen"
  [bench]=". toolkit gen"
  [installer]=". shell"
  [shell]="."
)

# The includes of a C/C++ file and the scripts a shell script sources, as LINE:PATH.
includes_of() {  # includes_of FILE
  case "$1" in
    *.sh) awk 'match($0, /^[ \t]*(\.|source)[ \t]+/) {
                 rest = substr($0, RLENGTH + 1); gsub(/"/, "", rest); split(rest, word, /[ \t]/)
                 print NR ":" word[1] }' "$1" ;;
    *) awk 'match($0, /^[ \t]*#[ \t]*include[ \t]+"/) {
              rest = substr($0, RLENGTH + 1); sub(/".*/, "", rest); print NR ":" rest }' "$1" ;;
  esac
}

# The folder an include or a source of FILE in DIR reaches: ".", "gen", a folder, or "?".
reach_of() {  # reach_of DIR FILE PATH
  local dir=$1 file=$2 path=$3 reach
  case "$file" in
    *.sh)
      path=${path#\$here/}
      case "$path" in
        ../*/*) reach=${path#../}; reach=${reach%%/*} ;;
        */*) reach="?" ;;
        *) reach=. ;;
      esac ;;
    *)
      case "$path" in
        */*) reach=${path%%/*} ;;
        Tarvenix.h | Tarvenix_i.c | Tarvenix_members.h) reach=gen ;;
        *) if [ -e "$(dirname "$file")/$path" ]; then reach=.; else reach="?"; fi ;;
      esac ;;
  esac
  [ "$reach" = "$dir" ] && reach=.
  echo "$reach"
}

# check_tree ROOT: one line per include or source that breaks a rule ("FILE:LINE: reaches PATH");
# exit 1 when there is one.
check_tree() {
  local tree=$1 dir file lineno path bad=0
  for dir in "${!may[@]}"; do
    [ -d "$tree/$dir" ] || continue
    while IFS= read -r -d '' file; do
      while IFS=: read -r lineno path; do
        if [[ " ${may[$dir]} " != *" $(reach_of "$dir" "$file" "$path") "* ]]; then
          echo "${file#"$tree"/}:$lineno: reaches $path"
          bad=1
        fi
      done < <(includes_of "$file")
    done < <(find "$tree/$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.idl' \
                                         -o -name '*.rc' -o -name '*.sh' \) -print0)
  done
  return "$bad"
}

status=0
if ! out=$(check_tree "$root"); then
  echo "FAIL: includes that run back up in $root:"
  echo "$out"
  status=1
fi

# The rules on a tree that breaks each of them once.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{toolkit,frame,linear,trees,tools,installer,shell,tests}
printf '#include "frame/object.h"\n' >"$work/toolkit/holder.h"
printf '#include "toolkit/holder.h"\n#include "linear/queue.h"\n' >"$work/frame/object.h"
printf '#include "frame/object.h"\n#include "trees/key.h"\n' >"$work/linear/queue.h"
printf '#include "Tarvenix.h"\n#include "frame/object.h"\n' >"$work/trees/key.h"
printf '#include "toolkit/holder.h"\n#include "frame/object.h"\n' >"$work/tools/writer.cpp"
printf 'here=.\n. "$here/../shell/wine.sh"\n. "$here/../tests/helper.sh"\n' >"$work/installer/capture.sh"
: >"$work/shell/wine.sh"
: >"$work/tests/helper.sh"
got=$(check_tree "$work" | LC_ALL=C sort)
want=$(printf '%s\n' 'frame/object.h:2: reaches linear/queue.h' 'installer/capture.sh:3: reaches $here/../tests/helper.sh' \
                     'linear/queue.h:2: reaches trees/key.h' 'toolkit/holder.h:1: reaches frame/object.h' \
                     'tools/writer.cpp:2: reaches frame/object.h' | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: the rules on a tree with one wrong include of each kind reported:"
  echo "$got"
  echo "and not:"
  echo "$want"
  status=1
fi

[ "$status" -eq 0 ] && echo "layout: no include runs back up"
exit "$status"
