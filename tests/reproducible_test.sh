#!/usr/bin/env bash
# reproducible_test.sh SOURCE DIST DLL32 DLL64 CAPTURE_PREFIXES: one commit gives the same bytes
# wherever it is built. A clean clone of SOURCE's commit, in another folder, builds both
# architectures (no tests) and its release files; its SHA256SUMS must equal DIST's, and its two
# Tarvenix.dll must equal DLL32 and DLL64. The clone's packages record the registration in the
# scratch prefixes of CAPTURE_PREFIXES (the main tree's), so the only new wine prefix is the
# clone's own.
#
# A package that differs is taken apart (tables, files) to name what differs.
set -u
usage="usage: reproducible_test.sh SOURCE DIST DLL32 DLL64 CAPTURE_PREFIXES"
source_dir=${1:?$usage} dist=${2:?$usage} dll32=${3:?$usage} dll64=${4:?$usage} capture=${5:?$usage}
for f in "$dist/SHA256SUMS" "$dll32" "$dll64"; do
  [ -f "$f" ] || { echo "reproducible_test: no $f (./tarvenix dist makes it)" >&2; exit 1; }
done
if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "reproducible_test: $source_dir is not a git checkout: there is no commit to build once more" >&2
  exit 1
fi
if [ -n "$(git -C "$source_dir" status --porcelain)" ]; then
  echo "reproducible_test: the working tree has changes that are not committed; this build is not of one commit, so it cannot be compared with a clean clone of it:" >&2
  git -C "$source_dir" status --porcelain | head -n 10 >&2
  exit 1
fi
commit=$(git -C "$source_dir" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-elsewhere.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=()
fail() { failures+=("$*"); }

clone=$work/another/place/tarvenix
git clone -q --no-hardlinks "$source_dir" "$clone" && git -C "$clone" checkout -q --detach "$commit" ||
  { echo "reproducible_test: could not clone $commit" >&2; exit 1; }
# Unsigned, with the clone's own build and wine prefix; the environment of this test's tree is not
# the clone's.
if ! env -u TARVENIX_SIGN_PFX -u TARVENIX_SIGN_PASSWORD -u TARVENIX_SIGN_TIMESTAMP_URL -u TARVENIX_STAGE \
       -u WINEPREFIX -u TARVENIX_WINE_LOADER -u TARVENIX_ARCH \
       TARVENIX_BUILD="$work/build" TARVENIX_DIST="$work/dist" TARVENIX_TESTS=OFF \
       TARVENIX_CAPTURE_PREFIXES="$capture" \
       bash "$clone/tarvenix" dist >"$work/dist.log" 2>&1 </dev/null; then
  echo "reproducible_test: the clone's dist failed:" >&2
  tail -n 30 "$work/dist.log" >&2
  exit 1
fi

cmp -s "$dll32" "$work/build/win32/Tarvenix.dll" || fail "the 32-bit Tarvenix.dll differs: $(cmp "$dll32" "$work/build/win32/Tarvenix.dll" | head -n 1)"
cmp -s "$dll64" "$work/build/win64/Tarvenix.dll" || fail "the 64-bit Tarvenix.dll differs: $(cmp "$dll64" "$work/build/win64/Tarvenix.dll" | head -n 1)"

# Each package's tables (without the summary stream) and installed files, one line per difference.
take_apart() {  # take_apart MSI DIR
  mkdir -p "$2/tables" "$2/files"
  (cd "$2/tables" && msidump -t "$1" >/dev/null 2>&1)
  rm -rf "$2/tables/_SummaryInformation.idt"
  msiextract -C "$2/files" "$1" >/dev/null 2>&1
}
if ! cmp -s "$dist/SHA256SUMS" "$work/dist/SHA256SUMS"; then
  while read -r sum name <&3; do
    [ "$(grep -F " $name" "$work/dist/SHA256SUMS" | cut -d ' ' -f 1)" = "$sum" ] && continue
    if [ ! -f "$work/dist/$name" ]; then fail "$name is not made by the clone"; continue; fi
    case "$name" in
      *.msi)
        take_apart "$dist/$name" "$work/here/$name"
        take_apart "$work/dist/$name" "$work/there/$name"
        differences=$(diff -r "$work/here/$name" "$work/there/$name" | grep '^[<>]')
        if [ -z "$differences" ]; then
          fail "$name: the same tables and files, but other bytes (summary information, stream layout)"
        else
          fail "$name differs: $(head -n 6 <<<"$differences" | cut -c1-120 | tr '\n' ' ')"
        fi
        ;;
      *.zip)
        if cmp -s <(unzip -Z -T -s "$dist/$name" | sed 1d) <(unzip -Z -T -s "$work/dist/$name" | sed 1d); then
          fail "$name: the same entries, names, sizes and times, but other contents: $(diff <(unzip -p "$dist/$name" | sha256sum) <(unzip -p "$work/dist/$name" | sha256sum) | head -n 2 | tr '\n' ' ')"
        else
          fail "$name differs in its entries: $(diff <(unzip -Z -T -s "$dist/$name" | sed 1d) <(unzip -Z -T -s "$work/dist/$name" | sed 1d) | grep '^[<>]' | head -n 4 | tr '\n' ' ')"
        fi
        ;;
      *) fail "$name differs" ;;
    esac
  done 3<"$dist/SHA256SUMS"
  cmp -s <(cut -d ' ' -f 3 "$dist/SHA256SUMS") <(cut -d ' ' -f 3 "$work/dist/SHA256SUMS") ||
    fail "SHA256SUMS lists other files: $(diff <(cut -d ' ' -f 3 "$dist/SHA256SUMS") <(cut -d ' ' -f 3 "$work/dist/SHA256SUMS") | grep '^[<>]' | tr '\n' ' ')"
fi

if [ ${#failures[@]} -ne 0 ]; then
  for f in "${failures[@]}"; do echo "reproducible_test: FAIL: $f" >&2; done
  exit 1
fi
echo "reproducible_test: passed (commit ${commit:0:12} built in another folder: the same SHA256SUMS and modules)"
