#!/usr/bin/env bash
# Registration-free use of Tarvenix.dll, in a 64-bit wine prefix of the test's own where nothing of
# ours is registered (PREFIX: made on first use and kept; its server is started here and ended at
# the end). A folder holds the module, its assembly manifest, the programs and, for each program,
# an application manifest with a dependency on the assembly Tarvenix of the program's architecture:
#   - before and after the programs run, the registry holds no key of ours;
#   - every program exits 0 with its closing line "<program>: done...";
#   - the same programs without their application manifests do not find the classes, and say so
#     with the HRESULT given for each (so it is the manifest that makes the classes found).
# Usage: registration_free_test.sh PREFIX DLL ASSEMBLY_MANIFEST PROGRAM.exe=HRESULT...
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: registration_free_test.sh PREFIX DLL ASSEMBLY_MANIFEST PROGRAM.exe=HRESULT..."
export WINEPREFIX=${1:?$usage}
dll=${2:?$usage} assembly=${3:?$usage}
shift 3
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
unset WINEARCH TARVENIX_WINE_LOADER
. "$here/../shell/wine.sh"
for f in "$dll" "$assembly"; do [ -f "$f" ] || { echo "registration_free_test: no $f" >&2; exit 1; }; done

if [ -f "$WINEPREFIX/system.reg" ] && ! prefix_is_win64; then rm -rf "$WINEPREFIX"; fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  WINEARCH=win64 wineboot --init </dev/null >/dev/null 2>&1
  wineserver -w
fi
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p >/dev/null 2>&1 </dev/null || true

failures=()
fail() { failures+=("$*"); }

write_our_patterns "$here/../boundary/Tarvenix.idl" "$work/ours.txt"
expect_nothing_registered() {  # expect_nothing_registered WHEN
  if ! export_registry_to "$work/registry.txt"; then
    fail "$1: regedit /E wrote nothing"
  elif grep -qiFf "$work/ours.txt" "$work/registry.txt"; then
    fail "$1: the prefix holds keys of ours: $(grep -iFf "$work/ours.txt" "$work/registry.txt" | cut -c1-100 | head -n 3)"
  fi
}

if [ "$(loader_for "$dll")" = "$WINE64" ]; then arch=amd64; else arch=x86; fi

# An application manifest: the program is an assembly of its own that depends on Tarvenix.
app_manifest() {  # app_manifest NAME
  cat <<EOF
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="$1" version="1.0.0.0" processorArchitecture="$arch"/>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Tarvenix" version="1.0.0.0" processorArchitecture="$arch"/>
    </dependentAssembly>
  </dependency>
</assembly>
EOF
}

# Two folders on drive C:, one with the application manifests and one without.
with=$WINEPREFIX/drive_c/regfree-$arch/with-manifest
without=$WINEPREFIX/drive_c/regfree-$arch/without-manifest
rm -rf "$with" "$without"
mkdir -p "$with" "$without"
for dir in "$with" "$without"; do
  cp "$dll" "$dir/Tarvenix.dll"
  cp "$assembly" "$dir/Tarvenix.manifest"
done

run() {  # run DIR PROGRAM -> $out, $rc
  rc=0
  out=$(cd "$1" && "$(loader_for "$1/$2")" "$2" </dev/null 2>/dev/null) || rc=$?
  out=$(printf '%s\n' "$out" | tr -d '\r')
}

expect_nothing_registered "before the programs ran"
for entry in "$@"; do
  program=${entry%%=*} hresult=${entry#*=}
  name=$(basename "$program" .exe)
  [ -f "$program" ] || { fail "no program $program"; continue; }
  cp "$program" "$with/$name.exe"
  cp "$program" "$without/$name.exe"
  app_manifest "$name" >"$with/$name.exe.manifest"

  run "$with" "$name.exe"
  last=$(printf '%s\n' "$out" | grep -v '^$' | tail -n 1)
  if [ "$rc" -ne 0 ] || [[ $last != "$name: done"* ]]; then
    fail "$name with its manifest: exit $rc, last line '$last'"
    printf '%s\n' "$out" | tail -n 8 >&2
  fi

  run "$without" "$name.exe"
  if [ "$rc" -eq 0 ] || ! grep -qi "HRESULT $hresult" <<<"$out"; then
    fail "$name without its manifest: exit $rc, expected a failure with HRESULT $hresult; it printed: $(tail -n 2 <<<"$out" | tr '\n' ' ')"
  fi
done
expect_nothing_registered "after the programs ran"

if [ ${#failures[@]} -gt 0 ]; then
  for f in "${failures[@]}"; do printf 'registration_free_test (%s): %s\n' "$arch" "$f" >&2; done
  exit 1
fi
echo "registration-free ($arch): $# programs found every class through their manifests alone"
