#!/usr/bin/env bash
# coexist_test.sh DIST STAGE PREFIX [ORDER...]: the x64 and the x86 package on one 64-bit Windows
# (a fresh 64-bit prefix), in the orders an administrator and a second setup might run them (all
# three by default, one after the other in the one prefix: each ends with nothing of ours left):
#   x64-first      install x64, install x86, uninstall x86, uninstall x64
#   x86-first      install x86, install x64, uninstall x86, uninstall x64
#   old-x86-first  the same with an x86 package of an earlier release, which had no refusal (and
#                  a product code of its own): it installs, serving the 32-bit hosts alone, and the
#                  x64 package removes it as it installs
# The x64 package serves both hosts; the x86 one refuses a 64-bit Windows (its launch condition
# names the x64 package). After every step each host creates every class exactly when a package
# that serves it is installed; a refused install (exit 1603, the log ending at LaunchConditions)
# and the uninstall of a package not installed change nothing, registry and files; after the last
# uninstall nothing of ours is left in either view.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
usage="usage: coexist_test.sh DIST STAGE PREFIX [x64-first|x86-first|old-x86-first]..."
dist=${1:?$usage} stage=${2:?$usage}
export WINEPREFIX=${3:?$usage}
shift 3
orders=("$@")
[ ${#orders[@]} -gt 0 ] || orders=(x64-first x86-first old-x86-first)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH TARVENIX_WINE_LOADER
. "$here/../shell/wine.sh"
. "$here/dist_lib.sh"
version=$(sed -n 's/^FILEVERSION \([0-9]*\), *\([0-9]*\), *\([0-9]*\), *[0-9]*$/\1.\2.\3/p' "$root/boundary/Tarvenix.rc")
x64=$dist/Tarvenix-$version-x64.msi x86=$dist/Tarvenix-$version-x86.msi
for p in "$x64" "$x86"; do [ -f "$p" ] || { echo "coexist_test: no $p (./tarvenix dist makes it)" >&2; exit 1; }; done
# As a user would start them on a 64-bit Windows: the 64-bit msiexec for both.
msiexec=$WINE64

fresh_prefix win64
folders=("$drive/Program Files/Tarvenix" "$drive/Program Files (x86)/Tarvenix")
files_state() { (cd "$drive" && find "Program Files/Tarvenix" "Program Files (x86)/Tarvenix" -type f -exec sha1sum {} + 2>/dev/null | LC_ALL=C sort); }
LC_ALL=C sort "$stage/registration-win64.txt" >"$work/expected"

# The x86 package tells why it refuses, naming the x64 one.
msiinfo export "$dist/Tarvenix-$version-x86.msi" LaunchCondition | tr -d '\r' | awk -F '\t' '$1 == "NOT VersionNT64"' >"$work/condition"
grep -qF "install Tarvenix-$version-x64.msi" "$work/condition" ||
  fail "the x86 package has no launch condition NOT VersionNT64 naming Tarvenix-$version-x64.msi: $(cat "$work/condition")"

run_order() {  # run_order ORDER
  local order=$1 x86=$x86 steps old n step what previous x64_installed=0 old_x86_installed=0 hosts32 hosts64
  case "$order" in
    x64-first) steps=("install x64" "install x86" "uninstall x86" "uninstall x64") ;;
    x86-first) steps=("install x86" "install x64" "uninstall x86" "uninstall x64") ;;
    old-x86-first)
      steps=("install old x86" "install x64" "uninstall x86" "uninstall x64")
      old=$work/Tarvenix-$version-x86.msi
      cp "$x86" "$old"
      msibuild "$old" -q "DELETE FROM \`LaunchCondition\` WHERE \`Condition\` = 'NOT VersionNT64'" \
        -q "UPDATE \`Property\` SET \`Value\` = '{$(cat /proc/sys/kernel/random/uuid | tr a-f A-F)}' WHERE \`Property\` = 'ProductCode'" ||
        { echo "coexist_test: could not make the earlier x86 package" >&2; exit 1; }
      x86=$old
      ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  snapshot before
  n=0
  for step in "${steps[@]}"; do
    n=$((n + 1))
    what="$order, step $n ($step)"
    previous=step$((n - 1)); [ "$n" -eq 1 ] && previous=before
    files_state >"$work/files.before"
    case "$step" in
      "install x64")
        msi "$what" /i "$x64"
        x64_installed=1 old_x86_installed=0
        list_products "$work/products"
        [ "$(tarvenix_products "$work/products")" -eq 1 ] || fail "$what: $(tarvenix_products "$work/products") Tarvenix products listed, expected the x64 one alone"
        snapshot "step$n"
        added before "step$n"
        cmp -s "$work/expected" "$work/step$n.added" || fail "$what: the keys differ from DllRegisterServer's ('<' regsvr32, '>' msiexec):
$(diff "$work/expected" "$work/step$n.added" | grep '^[<>]' | tr '\037' ' ' | head -n 40)"
        ;;
      "install old x86")
        msi "$what" /i "$x86"
        old_x86_installed=1
        list_products "$work/products"
        [ "$(tarvenix_products "$work/products")" -eq 1 ] || fail "$what: $(tarvenix_products "$work/products") Tarvenix products listed, expected the x86 one"
        ;;
      "install x86")
        rm -f "$work/x86.log"
        msi_run /i "$x86" /l "$(winepath -w "$work/x86.log")"
        [ "$msi_rc" -eq "$(exit_byte 1603)" ] || fail "$what: msiexec exited $msi_rc, expected 1603 (a fatal error) as $(exit_byte 1603)"
        # wine logs no message of a failed launch condition with /qn (Windows logs its text): the
        # log must show LaunchConditions failing and no action that changes the machine.
        tr -d '\r' <"$work/x86.log" 2>/dev/null >"$work/x86.txt"
        grep -q 'Action ended .*: LaunchConditions\. Return value 0\.' "$work/x86.txt" ||
          fail "$what: the log does not show LaunchConditions refusing: $(grep 'Action ended' "$work/x86.txt" | tail -n 3 | tr '\n' ' ')"
        ! grep -qE 'Action start .*: (InstallInitialize|InstallFiles|WriteRegistryValues)\.' "$work/x86.txt" ||
          fail "$what: the refused install went on to change the machine"
        snapshot "step$n"
        unchanged "$what" "$previous" "step$n"
        ;;
      "uninstall x86")
        msi_run /x "$x86"
        # (wine's msiexec answers 0 for a product it does not know; ours refuses before that.)
        [ "$msi_rc" -ne 0 ] || [ "$order" = old-x86-first ] || fail "$what: msiexec /x of the x86 package, never installed, succeeded"
        snapshot "step$n"
        unchanged "$what" "$previous" "step$n"
        ;;
      "uninstall x64")
        msi "$what" /x "$x64"
        x64_installed=0
        snapshot "step$n"
        same_as_before "$what" "step$n"
        files_left "$what" "${folders[@]}"
        ;;
    esac
    case "$step" in
      "install x86" | "uninstall x86") files_state | cmp -s - "$work/files.before" || fail "$what: the files under Program Files changed" ;;
    esac
    hosts32=$NONE hosts64=$NONE
    [ "$x64_installed" -eq 1 ] && hosts32=$ALL_OK hosts64=$ALL_OK
    [ "$old_x86_installed" -eq 1 ] && hosts32=$ALL_OK
    expect_hosts "$what" "$hosts32" "$hosts64"
  done
  # Nothing of ours in either view: no identifier of the IDL, no ProgID.
  if grep -iF -f "$work/patterns" "$work/step$n.txt" | grep -Ev "$INSTALLER_KEYS" >"$work/left"; then
    fail "$order: keys of ours left after the last uninstall:
$(cut -d $'\037' -f 1 "$work/left" | head -n 20)"
  fi
}

write_our_patterns "$root/boundary/Tarvenix.idl" "$work/patterns"
for order in "${orders[@]}"; do run_order "$order"; done

report_failures "coexist_test ${orders[*]}"
