#!/usr/bin/env bash
# The release files as a user meets them, each in a fresh wine prefix of its own:
#   dist_test.sh x64 DIST STAGE PREFIX       64-bit prefix: msiexec /i, the keys are exactly those
#       DllRegisterServer writes (recorded in STAGE), the example scripts run under the 32-bit and
#       the 64-bit cscript and the C++ examples of both architectures against the installed copy,
#       msiexec /x leaves the registry as it was and
#       no file; then 1.0.0 installed again and replaced by a later version (a major upgrade: one
#       product left), which uninstalls as cleanly.
#   dist_test.sh x86 DIST STAGE PREFIX       the same for the 32-bit package in a 32-bit prefix.
#   dist_test.sh x64-user DIST STAGE PREFIX  the per-user package: the per-machine keys under
#       HKCU\Software\Classes, nothing under the machine's classes, the files in the user's folder,
#       a clean uninstall.
# Installer bookkeeping (Installer\..., Uninstall\{product}) is the Windows Installer's own and is
# left out of the comparisons; after an uninstall only its empty container keys may remain.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
usage="usage: dist_test.sh x64|x86|x64-user DIST STAGE PREFIX"
kind=${1:?$usage} dist=${2:?$usage} stage=${3:?$usage}
export WINEPREFIX=${4:?$usage}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH TARVENIX_WINE_LOADER
. "$here/wine_lib.sh"
version=$(sed -n 's/^FILEVERSION \([0-9]*\), *\([0-9]*\), *\([0-9]*\), *[0-9]*$/\1.\2.\3/p' "$root/boundary/Tarvenix.rc")
package=$dist/Tarvenix-$version-$kind.msi
[ -f "$package" ] || { echo "dist_test: no $package (./tarvenix dist makes it)" >&2; exit 1; }
case "$kind" in
  x64 | x64-user) arch=win64 registration=$stage/registration-win64.txt msiexec=$WINE64 ;;
  x86) arch=win32 registration=$stage/registration-win32.txt msiexec=wine ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

failures=()
fail() { failures+=("$*"); }
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# A fresh prefix, every run.
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
WINEARCH=$arch wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p >/dev/null 2>&1 </dev/null || true
drive=$WINEPREFIX/drive_c
hosts=(wine)
[ "$arch" = win64 ] && hosts+=("$WINE64")
# The script hosts register their own type library the first time they run: before the first export.
: >"$drive/empty.vbs"
for h in "${hosts[@]}"; do "$h" cscript //nologo 'C:\empty.vbs' </dev/null >/dev/null 2>&1; done

INSTALLER_KEYS='^\[HKEY_(LOCAL_MACHINE|CURRENT_USER|USERS\\[^\\]+)\\Software\\(Wow6432Node\\)?(Classes\\Installer|Microsoft\\Installer|Microsoft\\Windows\\CurrentVersion\\(Installer|Uninstall\\\{))'
ours() { grep -Ev "$INSTALLER_KEYS" "$1"; }
snapshot() { export_registry_to "$work/$1.txt" || fail "export $1: regedit /E wrote nothing"; }
added() { LC_ALL=C comm -13 "$work/$1.txt" "$work/$2.txt" | ours /dev/stdin >"$work/$2.added"; }
# After an uninstall: the registry as before, but for empty installer container keys.
same_as_before() {  # same_as_before WHAT SNAPSHOT
  LC_ALL=C comm -3 "$work/before.txt" "$work/$2.txt" | sed 's/^\t//' | grep -Ev "$INSTALLER_KEYS[^]]*\]$" >"$work/$2.diff"
  [ ! -s "$work/$2.diff" ] || fail "$1: the registry differs from the one before the install:
$(tr '\037' ' ' <"$work/$2.diff" | head -n 60)"
}
msi() {  # msi WHAT /i|/x PACKAGE
  local what=$1 rc=0
  shift
  "$msiexec" msiexec "$1" "$(winepath -w "$2")" /qn </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "$what: msiexec $1 exited $rc"
}
files_left() {  # files_left WHAT DIR...
  local what=$1 d
  shift
  for d in "$@"; do [ ! -e "$d" ] || fail "$what: $d is still there: $(find "$d" | head -n 5 | tr '\n' ' ')"; done
}
# The registration rows as the per-user package writes them: the same keys under the user's
# classes, the modules' paths in the user's folder. (Paths in an export have doubled backslashes.)
doubled() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
for_user() {
  M64=$(doubled 'C:\Program Files\Tarvenix\Tarvenix.dll') M32=$(doubled 'C:\Program Files (x86)\Tarvenix\Tarvenix.dll') \
  U64=$(doubled "$user_dir\\x64\\Tarvenix.dll") U32=$(doubled "$user_dir\\x86\\Tarvenix.dll") awk '
    function swap(s, a, b,  i) {
      while ((i = index(s, a)) > 0) s = substr(s, 1, i - 1) b substr(s, i + length(a))
      return s
    }
    {
      line = $0
      # Software\Wow6432Node\Classes is another name of Software\Classes\Wow6432Node.
      if (index(line, "[HKEY_LOCAL_MACHINE\\Software\\Classes\\") != 1) next
      line = "[HKEY_CURRENT_USER" substr(line, length("[HKEY_LOCAL_MACHINE") + 1)
      line = swap(line, ENVIRON["M64"], ENVIRON["U64"])
      print swap(line, ENVIRON["M32"], ENVIRON["U32"])
    }' "$registration" | grep -F $'\037' | LC_ALL=C sort
}

run_examples() {  # run_examples WHEN
  local h script out
  for h in "${hosts[@]}"; do
    for script in "$root"/examples/*.vbs "$root"/examples/*.js; do
      out=$(TARVENIX_WINE_LOADER=$h bash "$here/run_script.sh" "$script" 2>&1) ||
        fail "$1: $(basename "$script") under $h cscript: $(printf '%s' "$out" | tail -n 2 | tr '\n' ' ')"
    done
  done
}

snapshot before
case "$kind" in
  x64 | x86)
    if [ "$kind" = x64 ]; then
      installed=("$drive/Program Files/Tarvenix/Tarvenix.dll" "$drive/Program Files (x86)/Tarvenix/Tarvenix.dll")
    else
      installed=("$drive/Program Files/Tarvenix/Tarvenix.dll")
    fi
    msi "install" /i "$package"
    snapshot installed
    added before installed
    LC_ALL=C sort "$registration" >"$work/expected"
    cmp -s "$work/expected" "$work/installed.added" || fail "install: the keys differ from DllRegisterServer's ('<' regsvr32, '>' msiexec):
$(diff "$work/expected" "$work/installed.added" | grep '^[<>]' | tr '\037' ' ' | head -n 60)"
    for f in "${installed[@]}"; do [ -f "$f" ] || fail "install: no $f"; done
    run_examples "installed"
    programs=("$stage"/win32/examples/*.exe)
    [ "$kind" = x86 ] || programs+=("$stage"/win64/examples/*.exe)
    for p in "${programs[@]}"; do
      out=$(bash "$here/run_program.sh" "$p" 2>&1) ||
        fail "installed: $(basename "$p") ($(basename "$(dirname "$(dirname "$p")")")): $(printf '%s' "$out" | tail -n 2 | tr '\n' ' ')"
    done
    msi "uninstall" /x "$package"
    snapshot removed
    same_as_before "uninstall" removed
    files_left "uninstall" "${installed[@]%/Tarvenix.dll}"

    # A later version replaces this one.
    later=${version%.*}.$((${version##*.} + 1))
    mkdir -p "$work/later"
    cp -r "$stage/win32" "$stage/win64" "$work/later/"
    "$root/installer/make_wxs.sh" "$kind" "$registration" "$later" win32/Tarvenix.dll win64/Tarvenix.dll "$work/later/p.wxs"
    wixarch=x64; [ "$kind" = x86 ] && wixarch=x86
    (cd "$work/later" && wixl -a "$wixarch" -o later.msi p.wxs >/dev/null 2>&1) || fail "upgrade: wixl could not build $later"
    msi "install $version again" /i "$package"
    msi "upgrade to $later" /i "$work/later/later.msi"
    "$msiexec" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null 2>/dev/null | tr -d '\r' >"$work/products"
    n=$(grep -c 'DisplayName *REG_SZ *Tarvenix$' "$work/products")
    [ "$n" -eq 1 ] || fail "upgrade: $n Tarvenix products installed, expected the later one alone"
    grep -q "DisplayVersion *REG_SZ *$later" "$work/products" || fail "upgrade: $later is not the version installed"
    snapshot upgraded
    added before upgraded
    cmp -s "$work/expected" "$work/upgraded.added" || fail "upgrade: the keys differ from DllRegisterServer's"
    msi "uninstall $later" /x "$work/later/later.msi"
    snapshot removed_later
    same_as_before "uninstall after the upgrade" removed_later
    files_left "uninstall after the upgrade" "${installed[@]%/Tarvenix.dll}"
    ;;
  x64-user)
    user_dir=$("$WINE64" cmd /c echo '%LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')\\Programs\\Tarvenix
    user_unix=$(winepath -u "$user_dir" 2>/dev/null)
    msi "install" /i "$package"
    snapshot installed
    added before installed
    # The export shows the user's keys under HKEY_USERS\<the user's SID>.
    # Keys without values are the parents the rows below them made (on the machine they are there
    # already): left out.
    sed 's/^\[HKEY_USERS\\S-1-5-21-[0-9-]*\\/[HKEY_CURRENT_USER\\/' "$work/installed.added" | grep -F $'\037' |
      LC_ALL=C sort >"$work/installed.rows"
    mv "$work/installed.rows" "$work/installed.added"
    for_user >"$work/expected"
    cmp -s "$work/expected" "$work/installed.added" || fail "install: the keys differ from the per-machine ones under HKCU\\Software\\Classes ('<' expected, '>' msiexec):
$(diff "$work/expected" "$work/installed.added" | grep '^[<>]' | tr '\037' ' ' | head -n 60)"
    grep -q '^\[HKEY_LOCAL_MACHINE\\Software\\Classes' "$work/installed.added" && fail "install: keys under the machine's classes"
    for f in "$user_unix/x64/Tarvenix.dll" "$user_unix/x86/Tarvenix.dll"; do [ -f "$f" ] || fail "install: no $f"; done
    [ ! -e "$drive/Program Files/Tarvenix" ] || fail "install: files under Program Files"
    msi "uninstall" /x "$package"
    snapshot removed
    same_as_before "uninstall" removed
    files_left "uninstall" "$user_unix"
    ;;
esac

if [ ${#failures[@]} -ne 0 ]; then
  printf 'dist_test %s: FAIL: %s\n' "$kind" "${failures[@]}"
  exit 1
fi
echo "dist_test $kind: passed"
