#!/usr/bin/env bash
# The release files as a user meets them, each in a fresh wine prefix of its own:
#   dist_test.sh x64 DIST STAGE PREFIX       64-bit prefix: the package itself (its product code
#       follows from version, architecture and scope; each module's file version is in the File
#       table), msiexec /i, the keys are exactly those DllRegisterServer writes (recorded in
#       STAGE), LICENSE and CHANGELOG beside the modules, the Add/Remove Programs entry with its
#       folder and comment, the example scripts run under the 32-bit and the 64-bit cscript and
#       the C++ examples of both architectures against the installed copy; a rebuild of the same
#       version (another package code) installed over it stays one product, and reinstalled
#       (REINSTALL=ALL) serves both hosts; msiexec /x leaves the registry as it was and no file;
#       then 1.0.0 installed again and replaced by a later version (a major upgrade: one product
#       left), which refuses to be downgraded and uninstalls as cleanly.
#   dist_test.sh x86 DIST STAGE PREFIX       the same for the 32-bit package in a 32-bit prefix.
#   dist_test.sh x64-user DIST STAGE PREFIX  the per-user package: every component keyed on a value
#       under HKCU, the per-machine keys under HKCU\Software\Classes, nothing under the machine's
#       classes, the files in the user's folder, a clean uninstall. (wine's component services read
#       only the machine's classes: no object is created from it here.)
# coexist_test.sh has the x64 and x86 packages on one 64-bit Windows.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
usage="usage: dist_test.sh x64|x86|x64-user DIST STAGE PREFIX"
kind=${1:?$usage} dist=${2:?$usage} stage=${3:?$usage}
export WINEPREFIX=${4:?$usage}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH TARVENIX_WINE_LOADER
. "$here/../shell/wine.sh"
. "$here/dist_lib.sh"
. "$root/installer/product_code.sh"
version=$(sed -n 's/^FILEVERSION \([0-9]*\), *\([0-9]*\), *\([0-9]*\), *[0-9]*$/\1.\2.\3/p' "$root/boundary/Tarvenix.rc")
file_version=$(sed -n 's/^FILEVERSION \([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\)$/\1.\2.\3.\4/p' "$root/boundary/Tarvenix.rc")
package=$dist/Tarvenix-$version-$kind.msi
[ -f "$package" ] || { echo "dist_test: no $package (./tarvenix dist makes it)" >&2; exit 1; }
case "$kind" in
  x64) arch=win64 registration=$stage/registration-win64.txt msiexec=$WINE64 wixarch=x64 scope=perMachine
       modules=(Module64=win64/Tarvenix.dll Module32=win32/Tarvenix.dll) ;;
  x64-user) arch=win64 registration=$stage/registration-win64.txt msiexec=$WINE64 wixarch=x64 scope=perUser
            modules=(Module64=win64/Tarvenix.dll Module32=win32/Tarvenix.dll) ;;
  x86) arch=win32 registration=$stage/registration-win32.txt msiexec=wine wixarch=x86 scope=perMachine
       modules=(Module32=win32/Tarvenix.dll) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

# A fresh prefix, every run.
fresh_prefix "$arch"

# The package's own tables: its product code, and the version and language of each module.
product={$(product_code "$version" "$wixarch" "$scope")}
got=$(msiinfo export "$package" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }')
[ "$got" = "$product" ] || fail "package: ProductCode $got, expected $product (from $version/$wixarch/$scope)"
msiinfo export "$package" File | tr -d '\r' >"$work/files"
for m in "${modules[@]}"; do
  row=$(awk -F '\t' -v k="${m%%=*}" '$1 == k { print $5 "/" $6 }' "$work/files")
  [ "$row" = "$file_version/1033" ] || fail "package: ${m%%=*} has version/language '$row' in the File table, expected $file_version/1033"
done

# build_package DIR VERSION: DIR/p.msi, made from the staged files the way ./tarvenix dist makes
# this package, with a package code of its own (as a build from another commit would have).
build_package() {
  mkdir -p "$1"
  cp -r "$stage/win32" "$stage/win64" "$stage/LICENSE" "$stage/CHANGELOG.md" "$1/"
  "$root/installer/make_wxs.sh" "$kind" "$registration" "$2" win32/Tarvenix.dll win64/Tarvenix.dll "$1/p.wxs"
  # (whatever package code the element carries, over any of its lines, gives way to a new one)
  ID=$(cat /proc/sys/kernel/random/uuid) perl -0pi -e \
    's{<Package\b[^>]*>}{ my $e = $&; $e =~ s/\s+Id="[^"]*"//g; $e =~ s/^<Package/<Package Id="$ENV{ID}"/; $e }e' "$1/p.wxs"
  (cd "$1" && wixl -a "$wixarch" -o p.msi p.wxs >/dev/null 2>&1 && "$root/installer/file_versions.sh" p.msi "${modules[@]}") ||
    fail "wixl could not build $2 in $1"
}

# After an install: LICENSE and CHANGELOG beside the modules in FOLDER, and the Add/Remove
# Programs entry: one Tarvenix product, this one, with its version, folder and comment.
check_installed() {  # check_installed WHEN FOLDER VERSION
  local unix listing
  unix=$(winepath -u "$2" 2>/dev/null)
  cmp -s "$root/LICENSE" "$unix/LICENSE.txt" || fail "$1: no copy of LICENSE at $2\\LICENSE.txt"
  cmp -s "$root/CHANGELOG.md" "$unix/CHANGELOG.md" || fail "$1: no copy of CHANGELOG.md at $2\\CHANGELOG.md"
  listing=$work/products.$RANDOM
  list_products "$listing"
  n=$(tarvenix_products "$listing")
  [ "$n" -eq 1 ] || fail "$1: $n Tarvenix products listed, expected one"
  [ "$(arp_value "$listing" "${4:-$product}" DisplayVersion)" = "$3" ] || fail "$1: no product {${4:-$product}} of version $3 listed"
  [ "$(arp_value "$listing" "${4:-$product}" InstallLocation)" = "$2\\" ] ||
    fail "$1: InstallLocation '$(arp_value "$listing" "${4:-$product}" InstallLocation)', expected '$2\\'"
  arp_value "$listing" "${4:-$product}" Comments | grep -qF "Product $3; type library Tarvenix 9.0." ||
    fail "$1: Comments '$(arp_value "$listing" "${4:-$product}" Comments)' do not give the numbers"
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
    folder='C:\Program Files\Tarvenix'
    check_installed "installed" "$folder" "$version"
    expected_hosts=("$ALL_OK")
    [ "$kind" = x64 ] && expected_hosts+=("$ALL_OK")

    # A rebuild of this version is this product: installed over it, it makes no second entry, and
    # reinstalled it leaves the same keys and both hosts served.
    build_package "$work/rebuild" "$version"
    msi_run /i "$work/rebuild/p.msi"
    check_installed "the rebuild installed over it" "$folder" "$version"
    msi "reinstall from the rebuild" /i "$work/rebuild/p.msi" REINSTALL=ALL REINSTALLMODE=vomus
    check_installed "reinstalled from the rebuild" "$folder" "$version"
    snapshot reinstalled
    added before reinstalled
    cmp -s "$work/expected" "$work/reinstalled.added" || fail "reinstalled: the keys differ from DllRegisterServer's"
    expect_hosts "reinstalled" "${expected_hosts[@]}"

    msi "uninstall" /x "$package"
    snapshot removed
    same_as_before "uninstall" removed
    files_left "uninstall" "${installed[@]%/Tarvenix.dll}"

    # A later version replaces this one, and is not replaced by it.
    later=${version%.*}.$((${version##*.} + 1))
    build_package "$work/later" "$later"
    later_product={$(product_code "$later" "$wixarch" "$scope")}
    msi "install $version again" /i "$package"
    msi "upgrade to $later" /i "$work/later/p.msi"
    check_installed "upgraded" "$folder" "$later" "$later_product"
    snapshot upgraded
    added before upgraded
    cmp -s "$work/expected" "$work/upgraded.added" || fail "upgrade: the keys differ from DllRegisterServer's"
    msi_run /i "$package"
    [ "$msi_rc" -ne 0 ] || fail "downgrade: msiexec /i of $version over $later succeeded"
    check_installed "after the downgrade was refused" "$folder" "$later" "$later_product"
    expect_hosts "after the downgrade was refused" "${expected_hosts[@]}"
    msi "uninstall $later" /x "$work/later/p.msi"
    snapshot removed_later
    same_as_before "uninstall after the upgrade" removed_later
    files_left "uninstall after the upgrade" "${installed[@]%/Tarvenix.dll}"
    ;;
  x64-user)
    user_dir=$("$WINE64" cmd /c echo '%LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')\\Programs\\Tarvenix
    user_unix=$(winepath -u "$user_dir" 2>/dev/null)
    # Every component in the user's profile has a per-user registry value as its key path.
    msiinfo export "$package" Registry | tr -d '\r' >"$work/registry.table"
    msiinfo export "$package" Component | tr -d '\r' | tail -n +4 |
      awk -F '\t' 'NR == FNR { if ($2 == 1) hkcu[$1] = 1; next }
                    !($6 in hkcu) { print "package: component " $1 " is keyed on \x27" $6 "\x27, not on a value under HKCU" }' \
        "$work/registry.table" - >"$work/keypath.errors"
    [ ! -s "$work/keypath.errors" ] || fail "$(cat "$work/keypath.errors")"
    msi "install" /i "$package"
    snapshot installed
    added before installed
    # The export shows the user's keys under HKEY_USERS\<the user's SID>.
    # Keys without values are the parents the rows below them made (on the machine they are there
    # already): left out.
    sed 's/^\[HKEY_USERS\\S-1-5-21-[0-9-]*\\/[HKEY_CURRENT_USER\\/' "$work/installed.added" | grep -F $'\037' |
      LC_ALL=C sort >"$work/installed.rows"
    # The components' key paths: one value each under HKCU\Software\Tarvenix, naming what it keeps.
    grep -F '[HKEY_CURRENT_USER\Software\Tarvenix]' "$work/installed.rows" | tr '\037' '\n' | tail -n +2 >"$work/keypaths"
    for v in "Component32=$user_dir\\x86\\Tarvenix.dll" "Component64=$user_dir\\x64\\Tarvenix.dll" \
             "Documents=$user_dir\\" "UserFolder=$user_dir\\"; do
      field="\"${v%%=*}\"=\"$(doubled "${v#*=}")\""
      grep -qxF "$field" "$work/keypaths" || fail "install: no key-path value $field under HKCU\\Software\\Tarvenix"
    done
    [ "$(wc -l <"$work/keypaths")" -eq 4 ] || fail "install: HKCU\\Software\\Tarvenix holds $(tr '\n' ' ' <"$work/keypaths"), expected four key-path values"
    grep -vF '[HKEY_CURRENT_USER\Software\Tarvenix]' "$work/installed.rows" >"$work/installed.added"
    for_user >"$work/expected"
    cmp -s "$work/expected" "$work/installed.added" || fail "install: the keys differ from the per-machine ones under HKCU\\Software\\Classes ('<' expected, '>' msiexec):
$(diff "$work/expected" "$work/installed.added" | grep '^[<>]' | tr '\037' ' ' | head -n 60)"
    grep -q '^\[HKEY_LOCAL_MACHINE\\Software\\Classes' "$work/installed.added" && fail "install: keys under the machine's classes"
    for f in "$user_unix/x64/Tarvenix.dll" "$user_unix/x86/Tarvenix.dll"; do [ -f "$f" ] || fail "install: no $f"; done
    [ ! -e "$drive/Program Files/Tarvenix" ] || fail "install: files under Program Files"
    check_installed "installed" "$user_dir" "$version"
    msi "uninstall" /x "$package"
    snapshot removed
    same_as_before "uninstall" removed
    files_left "uninstall" "$user_unix"
    ;;
esac

report_failures "dist_test $kind"
