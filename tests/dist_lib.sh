# Shell helpers of the package tests (dist_test.sh, coexist_test.sh), sourced after shell/wine.sh
# with WINEPREFIX set: a fresh prefix, msiexec, registry snapshots, the installed products and
# what each host can create. Failures collect in `failures` (fail WHAT) and are printed by
# report_failures at the end; scratch files go to $work. A prefix takes more than a gigabyte: it
# is removed at the end when every check passed, and kept for a look when one failed.

failures=()
fail() { failures+=("$*"); }
work=$(mktemp -d)
end_prefix() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
  [ "${#failures[@]}" -ne 0 ] || [ -z "${prefix_made:-}" ] || rm -rf "$WINEPREFIX"
}
trap end_prefix EXIT

fresh_prefix() {  # fresh_prefix win32|win64: a new prefix at $WINEPREFIX, its server running
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  prefix_made=1
  WINEARCH=$1 wineboot --init </dev/null >/dev/null 2>&1
  wineserver -w
  wineserver -p >/dev/null 2>&1 </dev/null || true
  drive=$WINEPREFIX/drive_c
  hosts=(wine)
  [ "$1" = win64 ] && hosts+=("$WINE64")
  # The script hosts register their own type library the first time they run: before the first export.
  : >"$drive/empty.vbs"
  local h
  for h in "${hosts[@]}"; do "$h" cscript //nologo 'C:\empty.vbs' </dev/null >/dev/null 2>&1; done
}

# Installer bookkeeping (Installer\..., Uninstall\{product}) is the Windows Installer's own and is
# left out of the comparisons; after an uninstall only its empty container keys may remain.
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
# The whole registry exactly as in an earlier snapshot, installer bookkeeping included.
unchanged() {  # unchanged WHAT EARLIER LATER
  cmp -s "$work/$2.txt" "$work/$3.txt" || fail "$1: the registry changed ('<' before, '>' after):
$(diff "$work/$2.txt" "$work/$3.txt" | grep '^[<>]' | tr '\037' ' ' | head -n 40)"
}

# msiexec's exit code as a shell sees it: its low byte (1603, a fatal error, is 67).
exit_byte() { echo $(($1 & 255)); }
msi_rc=0
msi_run() {  # msi_run /i|/x PACKAGE [PROPERTY=VALUE...]: msiexec /qn, its exit byte in msi_rc
  local action=$1 package=$2
  shift 2
  msi_rc=0
  "$msiexec" msiexec "$action" "$(winepath -w "$package")" "$@" /qn </dev/null >/dev/null 2>&1 || msi_rc=$?
}
msi() {  # msi WHAT /i|/x PACKAGE [PROPERTY=VALUE...]: must succeed
  local what=$1
  shift
  msi_run "$@"
  [ "$msi_rc" -eq 0 ] || fail "$what: msiexec $1 exited $msi_rc"
}
files_left() {  # files_left WHAT DIR...
  local what=$1 d
  shift
  for d in "$@"; do [ ! -e "$d" ] || fail "$what: $d is still there: $(find "$d" | head -n 5 | tr '\n' ' ')"; done
}

# The products in Add/Remove Programs (the machine's entries of both views, and the user's), as
# `reg query` (of $msiexec's architecture) prints them. A 32-bit package's entry on a 64-bit
# Windows is in the 32-bit view, Software\Wow6432Node.
list_products() {  # list_products OUT
  local key
  for key in HKLM\\Software HKLM\\Software\\Wow6432Node HKCU\\Software; do
    "$msiexec" reg query "$key\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s </dev/null 2>/dev/null
  done | tr -d '\r' >"$1"
}
tarvenix_products() { grep -c 'DisplayName *REG_SZ *Tarvenix$' "$1"; }  # tarvenix_products LISTING
# One value of a product's entry: arp_value LISTING {PRODUCT} NAME
arp_value() {
  awk -v key="\\\\Uninstall\\\\$2" -v name="$3" '
    /^HKEY_/ { inside = index($0, key) > 0 && substr($0, length($0) - length(key) + 1) == key; next }
    inside && $1 == name { sub(/^ *[^ ]+ +REG_[A-Z_]+ +/, ""); print; exit }' "$1"
}

# What each host creates: expect_hosts WHEN X86_CLASSES [AMD64_CLASSES] (eight_classes.vbs's line
# without the architecture; AMD64 only in a 64-bit prefix).
ALL_OK="Stack:ok Queue:ok QueueDBL:ok QueueDBLItem:ok Heap:ok HeapNode:ok Heap2:ok HeapNode2:ok"
NONE="Stack:429 Queue:429 QueueDBL:429 QueueDBLItem:429 Heap:429 HeapNode:429 Heap2:429 HeapNode2:429"
expect_hosts() {
  local when=$1 script got
  script=$(winepath -w "$here/eight_classes.vbs")
  got=$(wine cscript //nologo "$script" </dev/null 2>/dev/null | tr -d '\r')
  [ "$got" = "x86 $2" ] || fail "$when: the 32-bit cscript printed '$got', expected 'x86 $2'"
  [ $# -ge 3 ] || return 0
  got=$("$WINE64" cscript //nologo "$script" </dev/null 2>/dev/null | tr -d '\r')
  [ "$got" = "AMD64 $3" ] || fail "$when: the 64-bit cscript printed '$got', expected 'AMD64 $3'"
}

report_failures() {  # report_failures NAME: prints the verdict, returns 1 on any failure
  local f
  if [ ${#failures[@]} -ne 0 ]; then
    for f in "${failures[@]}"; do printf '%s: FAIL: %s\n' "$1" "$f"; done
    return 1
  fi
  echo "$1: passed"
}
