#!/usr/bin/env bash
# The assembly manifest written beside Tarvenix.dll against boundary/Tarvenix.idl: the assembly
# Tarvenix 1.0.0.0 of the module's architecture; one comClass for every coclass (its CLSID, ProgID
# "Tarvenix.<coclass>", apartment threading, the library's id), and no other; the type library
# with its version; one proxy-stub entry on the automation marshaller for every interface, and no
# other. wine's loader does not hold an application to the processor architecture its manifest
# names, so only this check keeps that attribute right.
# Usage: assembly_manifest_test.sh MANIFEST IDL win32|win64
set -u
manifest=${1:?usage: assembly_manifest_test.sh MANIFEST IDL win32|win64}
idl=${2:?usage} target=${3:?usage}
for f in "$manifest" "$idl"; do [ -f "$f" ] || { echo "assembly_manifest_test: no $f" >&2; exit 1; }; done
case $target in win32) arch=x86 ;; win64) arch=amd64 ;; *) echo "assembly_manifest_test: target $target?" >&2; exit 2 ;; esac

# The IDL's library, coclasses and interfaces: "library|class|interface ID NAME [VERSION]", each
# with the uuid of the attribute block right before it.
declared=$(awk '
  match($0, /(uuid|TARVENIX_INTERFACE)\([0-9A-Fa-f-]+\)/) {
    id = toupper(substr($0, RSTART, RLENGTH)); sub(/^[A-Z_]+\(/, "", id); sub(/\)$/, "", id)
    version = ""
    if (match($0, /version\([0-9.]+\)/)) version = substr($0, RSTART + 8, RLENGTH - 9)
  }
  /^[ \t]*version\([0-9.]+\)/ { match($0, /version\([0-9.]+\)/); version = substr($0, RSTART + 8, RLENGTH - 9) }
  /^library [A-Za-z_]/ { print "library", id, $2, version }
  /^[ \t]*coclass [A-Za-z_]/ { print "class", id, $2 }
  /^[ \t]*interface [A-Za-z_0-9]+[ \t]*:/ { print "interface", id, $2 }' "$idl")
libid=$(awk '$1 == "library" { print $2 }' <<<"$declared")
libname=$(awk '$1 == "library" { print $3 }' <<<"$declared")
libversion=$(awk '$1 == "library" { print $4 }' <<<"$declared")
[ -n "$libid" ] && [ -n "$libversion" ] || { echo "assembly_manifest_test: no library in $idl" >&2; exit 1; }

# One line per element of the manifest, with the attributes asked for in the order asked (an
# empty value as "", a missing one as <no NAME>) and GUIDs in upper case.
elements() {  # elements TAG ATTRIBUTE...
  local tag=$1
  shift
  tr -d '\r' <"$manifest" | tr '\n' ' ' | grep -oE "<$tag[ \t][^>]*>" | while IFS= read -r element; do
    local line="" a value
    for a in "$@"; do
      value=$(grep -oE "[ \t]$a=\"[^\"]*\"" <<<"$element" | head -n 1 | sed -E 's/^[^"]*"//; s/"$//')
      if ! grep -qE "[ \t]$a=\"" <<<"$element"; then value="<no $a>"; elif [ -z "$value" ]; then value='""'; fi
      line+="${line:+ }$value"
    done
    printf '%s\n' "$line"
  done | sed -E 's/\{[0-9A-Fa-f-]+\}/\U&/g'
}

failures=()
expect() {  # expect WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || failures+=("$1: expected
$2
got
$3")
}

expect "assembly identity" "win32 Tarvenix 1.0.0.0 $arch" \
       "$(elements assemblyIdentity type name version processorArchitecture)"
expect "file" "Tarvenix.dll" "$(elements file name)"
expect "comClass entries" \
       "$(awk -v lib="$libname" -v tlb="$libid" '$1 == "class" { print "{" $2 "} " lib "." $3 " Apartment {" tlb "}" }' <<<"$declared" | sort)" \
       "$(elements comClass clsid progid threadingModel tlbid | sort)"
expect "typelib" "{$libid} $libversion \"\"" "$(elements typelib tlbid version helpdir)"
expect "proxy-stub entries" \
       "$(awk -v tlb="$libid" '$1 == "interface" { print "{" $2 "} " $3 " {" tlb "} {00020424-0000-0000-C000-000000000046}" }' <<<"$declared" | sort)" \
       "$(elements comInterfaceExternalProxyStub iid name tlbid proxyStubClsid32 | sort)"

if [ ${#failures[@]} -gt 0 ]; then
  printf 'assembly_manifest_test: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "assembly manifest ($arch): $(grep -c '^class' <<<"$declared") classes, $(grep -c '^interface' <<<"$declared") interfaces, the type library"
