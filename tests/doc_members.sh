#!/usr/bin/env bash
# Holds the reference pages against the built type library. Each class has one section on one
# page, headed "## <class>"; in it each member of the class's interface has one entry, headed
# "### <member>", whose first line is its form:
#   Form: method
#   Form: property get            (read-only)
#   Form: property get, put       (a value)
#   Form: property get, putref    (an object reference)
# Every member of every interface must have its entry with the form the library has, and every
# entry must name a member the library has.
#   doc_members.sh TYPELIB_DUMP DLL DOCS_DIR
set -u
dump=$1 dll=$2 docs=$3
text=$("${TARVENIX_WINE_LOADER:-wine}" "$dump" "$(winepath -w "$dll")" </dev/null 2>/dev/null | tr -d '\r') ||
  { echo "typelib_dump failed" >&2; exit 1; }

# "<class> <member> <form>" for every member the library offers, from the dump: the functions of
# each dispatch interface that are not IDispatch's own (those are restricted).
library=$(printf '%s\n' "$text" | awk '
  /^type [0-9]+ / { itf = ""; if ($3 ~ /^_/) itf = substr($3, 2); next }
  itf != "" && /^  func [0-9]+ / { name = $3; next }
  itf != "" && /^    invkind / { kind = $2; next }
  itf != "" && /^    funcflags / {
    if ($2 !~ /FRESTRICTED/) {
      form = kind == "INVOKE_FUNC" ? "method" : kind == "INVOKE_PROPERTYGET" ? "get" : \
             kind == "INVOKE_PROPERTYPUT" ? "put" : kind == "INVOKE_PROPERTYPUTREF" ? "putref" : kind
      forms[itf " " name] = forms[itf " " name] (forms[itf " " name] == "" ? "" : ",") form
    }
    next
  }
  END {
    for (m in forms) {
      f = forms[m]
      if (f == "method") out = "method"
      else {
        out = "property get"
        if (f ~ /(^|,)put(,|$)/) out = out ", put"
        if (f ~ /putref/) out = out ", putref"
      }
      print m " " out
    }
  }' | LC_ALL=C sort)
[ -n "$library" ] || { echo "no members in the dump of $(basename "$dll")" >&2; exit 1; }

# The same lines from the pages, with the page each entry stands on.
pages=$(awk '
  FNR == 1 { cls = ""; want = "" }
  /^## / { cls = substr($0, 4); sub(/[ \t]+$/, "", cls); want = ""; next }
  /^### / && cls != "" { want = substr($0, 5); sub(/[ \t]+$/, "", want); next }
  want != "" && NF > 0 {
    form = $0
    if (form !~ /^Form: /) form = "(no form line)"
    else form = substr(form, 7)
    sub(/[ \t.]+$/, "", form)
    n = split(FILENAME, p, "/")
    print cls " " want " " form "\t" p[n]
    want = ""
  }' "$docs"/*.md | LC_ALL=C sort)

bad=0
classes=$(printf '%s\n' "$library" | cut -d' ' -f1 | sort -u)
for cls in $classes; do
  on=$(grep -l -x "## $cls" "$docs"/*.md | xargs -r -n1 basename | tr '\n' ' ')
  case $(printf '%s' "$on" | wc -w) in
    1) ;;
    0) echo "FAIL: no page has a section '## $cls'"; bad=1 ;;
    *) echo "FAIL: '## $cls' stands on more than one page: $on"; bad=1 ;;
  esac
done
documented=$(printf '%s\n' "$pages" | cut -f1 | grep -E "^($(printf '%s\n' "$classes" | paste -sd'|')) " | LC_ALL=C sort)
dups=$(printf '%s\n' "$documented" | cut -d' ' -f1,2 | uniq -d)
[ -z "$dups" ] || { echo "FAIL: members with more than one entry: $dups"; bad=1; }
missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$library") <(printf '%s\n' "$documented"))
extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$library") <(printf '%s\n' "$documented"))
if [ -n "$missing" ]; then
  echo "FAIL: members of the type library without their entry (class, member, form):"
  printf "%s\n" "$missing" | sed "s/^/  /"
  bad=1
fi
if [ -n "$extra" ]; then
  echo "FAIL: entries the type library does not have, or with another form (class, member, form):"
  printf "%s\n" "$extra" | sed "s/^/  /"
  bad=1
fi
[ "$bad" -eq 0 ] && echo "the pages document all $(printf '%s\n' "$library" | wc -l) members of the type library"
exit "$bad"
