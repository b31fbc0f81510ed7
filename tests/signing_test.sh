#!/usr/bin/env bash
# signing_test.sh SOURCE BUILD PREFIX: a signed release. With a throwaway CA and code-signing
# certificate made here (nothing of it outside the test's scratch folder), `./tarvenix package` (dist
# from the built trees in BUILD) with TARVENIX_SIGN_PFX and TARVENIX_SIGN_PASSWORD writes a release
# in which
#   - each package, every Tarvenix.dll inside each package (msiextract) and both modules of the kit
#     verify against that CA (osslsigncode verify -CAfile), and SHA256SUMS lists what is there;
#   - a copy of a module and of a package with one byte changed does not verify;
#   - the signed modules register (regsvr32 of each architecture, in PREFIX, a 64-bit prefix where
#     nothing of ours is registered) and the example programs and a script of both architectures
#     run against them; unregistered, they leave no key of ours;
# and each case of the table below stops with its message, leaving the dist folder as it was and no
# password file behind.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: signing_test.sh SOURCE BUILD PREFIX"
source_dir=${1:?$usage} build=${2:?$usage} prefix=${3:?$usage}
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvenix-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=()
fail() { failures+=("$*"); }
password='correct horse battery staple'

# The throwaway CA and the code-signing certificate it issues, as PKCS#12.
(
  cd "$work" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Tarvenix test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Tarvenix test signer" &&
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext &&
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext -out signer.pem &&
  printf '%s' "$password" >pfx.pass &&
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:pfx.pass -out signer.pfx
) >"$work/openssl.log" 2>&1 || { echo "signing_test: openssl could not make the certificates:" >&2; cat "$work/openssl.log" >&2; exit 1; }
rm -f "$work/ca.key" "$work/pfx.pass"

mkdir -p "$work/tmp"
package() {  # package DIST PFX PASSWORD -> $rc, $log
  rc=0
  log=$(env -u TARVENIX_SIGN_TIMESTAMP_URL TMPDIR="$work/tmp" TARVENIX_BUILD="$build" TARVENIX_DIST="$1" \
            TARVENIX_STAGE="$work/stage" TARVENIX_SIGN_PFX="$2" TARVENIX_SIGN_PASSWORD="$3" \
            bash "$source_dir/tarvenix" package </dev/null 2>&1) || rc=$?
}
verifies() {  # verifies FILE: osslsigncode finds a signature that chains to the test's CA
  osslsigncode verify -CAfile "$work/ca.pem" -in "$1" >"$work/verify.log" 2>&1
}

# --- Failures stop dist and leave dist/ as it was ----------------------------------------------------
# case | PFX | password | what the message must say
while IFS='|' read -r what pfx pass message; do
  dist=$work/dist-$what
  mkdir -p "$dist"
  echo earlier >"$dist/Tarvenix-0.9.0-x64.msi"
  package "$dist" "$pfx" "$pass"
  listing=$(cd "$dist" && ls -A)
  if [ "$rc" -eq 0 ]; then
    fail "$what: dist went on"
  elif ! grep -qF "$message" <<<"$log"; then
    fail "$what: the message does not say '$message': $(tail -n 2 <<<"$log" | tr '\n' ' ')"
  fi
  [ "$listing" = Tarvenix-0.9.0-x64.msi ] && [ "$(cat "$dist/Tarvenix-0.9.0-x64.msi")" = earlier ] ||
    fail "$what: the dist folder changed: $(tr '\n' ' ' <<<"$listing")"
  [ -z "$pass" ] || ! grep -qF "$pass" <<<"$log" || fail "$what: the output shows the password"
done <<EOF_CASES
bad-password|$work/signer.pfx|not the password|signing Tarvenix.dll failed: a wrong TARVENIX_SIGN_PASSWORD
missing-pfx|$work/no-such.pfx|$password|no PKCS#12 file $work/no-such.pfx
pfx-without-password|$work/signer.pfx||TARVENIX_SIGN_PFX is set but TARVENIX_SIGN_PASSWORD is not
password-without-pfx||$password|TARVENIX_SIGN_PASSWORD is set but TARVENIX_SIGN_PFX is not
EOF_CASES

# --- A signed release -------------------------------------------------------------------------------
dist=$work/dist
package "$dist" "$work/signer.pfx" "$password"
if [ "$rc" -ne 0 ]; then
  fail "the signed dist failed: $(tail -n 4 <<<"$log" | tr '\n' ' ')"
else
  grep -q '^== signing with' <<<"$log" || fail "dist did not say it signs"
  (cd "$dist" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1 || fail "SHA256SUMS does not match the signed files"
  msis=("$dist"/Tarvenix-*.msi)
  [ ${#msis[@]} -eq 3 ] || fail "the signed release has ${#msis[@]} packages, not 3"
  for msi in "${msis[@]}"; do
    name=$(basename "$msi")
    verifies "$msi" || fail "$name does not verify: $(tail -n 2 "$work/verify.log" | tr '\n' ' ')"
    rm -rf "$work/extract"
    msiextract -C "$work/extract" "$msi" >/dev/null 2>&1 || fail "$name: msiextract failed"
    modules=$(find "$work/extract" -name Tarvenix.dll | LC_ALL=C sort)
    [ -n "$modules" ] || fail "$name holds no Tarvenix.dll"
    while read -r module; do
      [ -n "$module" ] || continue
      verifies "$module" || fail "$name: ${module#"$work/extract/"} does not verify: $(tail -n 2 "$work/verify.log" | tr '\n' ' ')"
    done <<<"$modules"
  done
  unzip -q "$dist"/Tarvenix-*-sdk.zip -d "$work/kit" || fail "the kit does not unzip"
  kit=$(find "$work/kit" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  for arch in win32 win64; do
    verifies "$kit/$arch/Tarvenix.dll" || fail "the kit's $arch/Tarvenix.dll does not verify: $(tail -n 2 "$work/verify.log" | tr '\n' ' ')"
  done

  # One byte changed: in the module's code, and in the package's cabinet.
  tamper() {  # tamper FILE OFFSET OUT
    cp "$1" "$3"
    local byte
    byte=$(od -An -t u1 -j "$2" -N 1 "$3" | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$3" bs=1 seek="$2" conv=notrunc status=none
  }
  tamper "$kit/win64/Tarvenix.dll" 2048 "$work/tampered.dll"
  cab=$(grep -boa MSCF "$dist/Tarvenix-1.0.0-x64.msi" 2>/dev/null | head -n 1 | cut -d: -f1)
  verifies "$work/tampered.dll" && fail "a module with one byte changed still verifies"
  if [ -z "$cab" ]; then
    fail "no cabinet found in Tarvenix-1.0.0-x64.msi"
  else
    tamper "$dist/Tarvenix-1.0.0-x64.msi" $((cab + 512)) "$work/tampered.msi"
    verifies "$work/tampered.msi" && fail "a package with one byte changed still verifies"
  fi

  # The signed modules in use: registered, the examples of both architectures, unregistered.
  export WINEPREFIX=$prefix
  unset WINEARCH
  . "$here/../shell/wine.sh"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    WINEARCH=win64 wineboot --init </dev/null >/dev/null 2>&1
    wineserver -w
  fi
  trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT
  wineserver -p >/dev/null 2>&1 </dev/null || true
  placed=$WINEPREFIX/drive_c/signed-modules
  rm -rf "$placed"
  for arch in win32 win64; do
    mkdir -p "$placed/$arch"
    cp "$kit/$arch/Tarvenix.dll" "$placed/$arch/"
    regsvr32_dll "$placed/$arch/Tarvenix.dll" || fail "the signed $arch module does not register"
  done
  for arch in win32 win64; do
    for program in early_bound late_bound; do
      out=$(bash "$here/run_program.sh" "$build/$arch/examples/cpp/$program.exe" 2>&1) ||
        fail "$arch $program against the signed modules: $(tail -n 2 <<<"$out" | tr '\n' ' ')"
    done
    loader=wine
    [ "$arch" = win32 ] || loader=$WINE64
    out=$(TARVENIX_WINE_LOADER=$loader bash "$here/run_script.sh" "$source_dir/examples/work_queue.vbs" 2>&1) ||
      fail "$arch cscript work_queue.vbs against the signed modules: $(tail -n 2 <<<"$out" | tr '\n' ' ')"
  done
  for arch in win32 win64; do
    regsvr32_dll /u "$placed/$arch/Tarvenix.dll" || fail "the signed $arch module does not unregister"
  done
  write_our_patterns "$source_dir/boundary/Tarvenix.idl" "$work/ours.txt"
  if export_registry_to "$work/registry.txt" && grep -qiFf "$work/ours.txt" "$work/registry.txt"; then
    fail "keys of ours are left after unregistering: $(grep -iFf "$work/ours.txt" "$work/registry.txt" | cut -c1-100 | head -n 3 | tr '\n' ' ')"
  fi
  rm -rf "$placed"
fi
left=$(find "$work/tmp" -name 'tarvenix-sign.*')
[ -z "$left" ] || fail "a password file is left behind: $(tr '\n' ' ' <<<"$left")"

if [ ${#failures[@]} -ne 0 ]; then
  for f in "${failures[@]}"; do echo "signing_test: FAIL: $f" >&2; done
  exit 1
fi
echo "signing_test: passed (signed modules and packages verify, tampered copies do not, failures leave dist/ as it was)"
