#!/usr/bin/env bash
# tools/idl_members.py, the generator of Tarvenix_members.h: from the boundary's IDL it writes the
# same header wherever the IDL lies, and an IDL that says something the generator or the run-time
# cannot carry stops it with a message that names the IDL and the fault: nothing is silently left
# out of the member tables.
# Usage: idl_members_test.sh ROOT
set -u
root=${1:?usage: idl_members_test.sh ROOT}
script=$root/tools/idl_members.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "idl_members_test: $*"
  failures=$((failures + 1))
}

# The boundary's own IDL, from two folders: the same bytes, no path in them.
for dir in a b/c; do
  mkdir -p "$work/$dir/boundary"
  cp "$root/boundary/Tarvenix.idl" "$work/$dir/boundary/"
  (cd "$work/$dir" && python3 "$script" boundary/Tarvenix.idl "$work/$dir/members.h") ||
    fail "the boundary's IDL from $dir: exit $?"
done
cmp -s "$work/a/members.h" "$work/b/c/members.h" || fail "the header differs with the folder of the IDL"
if grep -q "$work" "$work/a/members.h"; then fail "the header names the folder it was made in"; fi

# A variant of the IDL: FROM replaced by TO, once; FROM must stand in the IDL.
variant() {  # variant FROM TO OUT
  python3 - "$root/boundary/Tarvenix.idl" "$1" "$2" "$3" <<'EOF'
import sys
idl, old, new, out = sys.argv[1:]
text = open(idl, encoding="utf-8").read()
if old not in text:
    sys.exit(1)
open(out, "w", encoding="utf-8").write(text.replace(old, new, 1))
EOF
}

# what | replaced | by | the message says
mkdir -p "$work/bad/boundary"
while IFS='|' read -r what from to message; do
  idl=$work/bad/boundary/Tarvenix.idl
  rm -f "$work/bad/members.h"
  if ! variant "$from" "$to" "$idl"; then
    fail "$what: the IDL no longer holds '$from'"
    continue
  fi
  err=$(cd "$work/bad" && python3 "$script" boundary/Tarvenix.idl "$work/bad/members.h" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 1 ] || fail "$what: exit $status, expected 1"
  [ ! -e "$work/bad/members.h" ] || fail "$what: a header was written"
  case "$err" in
    *"boundary/Tarvenix.idl"*"$message"*) ;;
    *) fail "$what: the message is '$err', expected one naming the IDL and saying '$message'" ;;
  esac
done <<'TABLE'
an optional parameter without a default|#define OPTIONAL_DEFAULT_1 optional, defaultvalue(1)|#define OPTIONAL_DEFAULT_1 optional|needs a [defaultvalue] that is a number
optional parameters with two defaults|Add([in, out] IDispatch** Item,|Add([in, out, optional, defaultvalue(2)] long* Item,|different defaults
a required parameter after an optional one|Add([in, out] IDispatch** Item, [in, out, OPTIONAL_DEFAULT_1] long* pStartOrEnd)|Add([in, out, OPTIONAL_DEFAULT_1] long* pStartOrEnd, [in, out] IDispatch** Item)|after an optional one
a member attribute the tables do not carry|[id(8)] HRESULT DestroyHeap|[id(8), helpstring("gone")] HRESULT DestroyHeap|[helpstring] is not read here
a type the thunks do not convert|Delete([in] BSTR ItemKey, [in] float Value|Delete([in] BSTR ItemKey, [in] double Value|of type double
a directive the reader does not know|import "oaidl.idl";|#include "oaidl.idl"|#include is not read here
an #ifdef without its #endif|#endif|// no end|without its #endif
two classes on one interface|[default] interface _Queue;|[default] interface _Stack;|is the default of Stack and of Queue
two members of one kind on one DISPID|[id(3)] HRESULT Pop(|[id(2)] HRESULT Pop(|another member of this kind holds DISPID 2
a result that is not the last parameter|Retrieve([out, retval] IDispatch** RetVal)|Retrieve([out, retval] IDispatch** RetVal, [in] long Extra)|must be the last
an interface that is not dual|hidden, dual, nonextensible|hidden, nonextensible|is not dual
a member without a DISPID|[id(6)] HRESULT GetLeftMostElement|[propget] HRESULT GetLeftMostElement|has no [id]
TABLE

[ "$failures" -eq 0 ] && echo "idl_members: the header stands alone, and every unreadable IDL is refused"
exit $((failures > 0))
